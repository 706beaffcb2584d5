#include "engine/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/log.h"

namespace ks {

std::string read_whole_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Opened without blocking, so a FIFO or a device under the name cannot hang the open, and
  // looked at through the open descriptor, so what is read is what was checked.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FileError("cannot open file");
    throw FileError(std::string("cannot open file: ") + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw FileError(std::string("cannot read the file: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw FileError("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes)
    throw FileError("the file has " + std::to_string(size) + " bytes, more than the limit of " +
                    std::to_string(max_bytes));
  // Read one byte past the limit, so a file that grew meanwhile is noticed too.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  if (text.size() > max_bytes)
    throw FileError("the file has more than the limit of " + std::to_string(max_bytes) + " bytes");
  return text;
}

namespace {

// Whether lists and objects nest deeper than max_depth anywhere in the text. One pass over
// the bytes, skipping strings (brackets inside them do not count), so the check is linear;
// the text need not be valid JSON (the parser says what else is wrong).
bool nested_deeper_than(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parse_json(std::string_view text, int max_depth) {
  // The parser itself keeps its own stack; only what is built from the result (loaders,
  // copies, messages) would recurse, so the depth is checked before the text is parsed.
  // (A parser callback would do it too, but with one the parser rescans the enclosing list
  // at every closing bracket, and large files load in quadratic time.)
  if (nested_deeper_than(text, max_depth))
    throw FileError("not valid here: lists and objects nested more than " +
                    std::to_string(max_depth) + " levels deep");
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // parse errors, and numbers too large for a double (1e400)
    throw FileError("not valid JSON: " + quote_for_log(e.what(), 160));
  }
}

Json read_json_file(const std::filesystem::path& file, std::size_t max_bytes, int max_depth) {
  return parse_json(read_whole_file(file, max_bytes), max_depth);
}

namespace {

std::string dumped(const Json& scalar) {
  return scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends the value's text until `out` has `budget` characters. Each level writes at
// least one character before it goes down, so the recursion is at most `budget` deep.
void excerpt_into(const Json& j, std::string& out, std::size_t budget) {
  if (out.size() >= budget) return;
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    out += dumped(Json(s.substr(0, budget - out.size() + 1)));
  } else if (j.is_array() || j.is_object()) {
    out += j.is_array() ? '[' : '{';
    bool first = true;
    for (auto it = j.begin(); it != j.end() && out.size() < budget; ++it) {
      if (!first) out += ',';
      first = false;
      if (j.is_object()) out += dumped(Json(it.key().substr(0, budget))) + ':';
      excerpt_into(*it, out, budget);
    }
    out += j.is_array() ? ']' : '}';
  } else {
    out += dumped(j);
  }
}

}  // namespace

std::string json_excerpt(const Json& value, std::size_t max_chars) {
  std::string out;
  excerpt_into(value, out, max_chars + 1);
  if (out.size() <= max_chars) return out;
  std::size_t cut = max_chars;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  out.resize(cut);
  return out + "...";
}

}  // namespace ks
