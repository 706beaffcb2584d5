/*
 * Packs a player's progress into a single ustar archive and restores it from one. Export filters
 * the store's entries and the key images down to what an import accepts, writes them to a
 * temporary file and renames that into place. Import reads the archive entry by entry into a stage
 * folder, builds a new store there, and only when everything has been checked puts the result in
 * place of the old progress, which is kept aside. The manifest has to come first in the archive,
 * because the limits for what follows apply only once it is read. Problems found in an imported
 * file travel as a thrown Refusal, which import_progress catches and turns into a failed
 * ProgressResult.
 */
#include "platform/progress_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "engine/fd.h"
#include "engine/json_file.h"
#include "engine/texture.h"
#include "platform/files.h"
#include "platform/png.h"
#include "platform/storage.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Written into the manifest on export and compared on import, so changing it makes files exported
// earlier unreadable.
constexpr std::string_view kFormatName = "keyswarm-progress";
constexpr std::string_view kPrefsName = "prefs.json";
// The slash is part of the constant: cutting kFacesDir.size() bytes off "faces/12" leaves the bare
// image name "12".
constexpr std::string_view kFacesDir = "faces/";
// Tar works in 512-byte units: a header fills one block and an entry's bytes are padded to a whole
// number of them.
constexpr std::size_t kBlock = 512;

// ---- small helpers -------------------------------------------------------------------------

std::string errno_text(int err) {
  return std::strerror(err);
}

// Accepts "0" and "41" but not "", "07" or "+4". The digit limit also keeps a later std::stoi from
// overflowing or throwing.
bool digits_without_leading_zero(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits || (s.size() > 1 && s[0] == '0')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads up to size bytes; returns how many (fewer only at the end of the file), or -1.
long read_up_to(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    // A signal can interrupt the read before any byte arrives, which is no failure. Short reads
    // just go round the loop again, so a count below size means the file has ended.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Flushing a file does not make its name durable; after a rename or a creation the folder holding
// the entry needs its own fsync.
bool sync_dir(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d.get() >= 0 && ::fsync(d.get()) == 0;
}

// A file's whole contents, written and flushed to the disk.
bool write_file_durably(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes an existing file a failure instead of overwriting it, so two archive entries can
  // never end up in the same staged file.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  if (!write_fully(fd.get(), bytes.data(), bytes.size())) return false;
  if (::fsync(fd.get()) != 0) return false;
  return fd.close() == 0;
}

// Whether a PNG decodes within the codec's bounds; the reason when not.
std::optional<std::string> png_problem(std::span<const std::uint8_t> bytes) {
  // Decodes the whole image into a throwaway texture, since a look at the signature would miss
  // damaged data further in. The decoder reports through the log, so its last line serves as the
  // reason; echo is off because the caller shows that reason itself.
  Log log;
  log.echo = false;
  Texture probe(1, 1, false);
  if (decode_png(bytes, probe, log, "face")) return std::nullopt;
  return log.lines().empty() ? std::string("not a PNG") : log.lines().back().text;
}

// A name or key from the file, as a message shows it.
std::string shown_name(std::string_view text) {
  return "\"" + quote_for_log(text) + "\"";
}

// ---- tar (ustar) ---------------------------------------------------------------------------

struct TarHeader {
  // Zero-filled from the start, so the fields that make_header does not set are NULs and text
  // fields end in one.
  std::array<char, kBlock> b{};
};

void put_octal(char* field, std::size_t width, std::uint64_t value) {
  // width - 1 octal digits and a NUL (the value always fits: sizes are bounded far below)
  field[width - 1] = '\0';
  // Fills from the last digit backwards, three bits at a time, with leading zeros. A size of 1000
  // in a field of width 12 becomes "00000001750" and a NUL.
  for (std::size_t i = width - 1; i-- > 0; value >>= 3)
    field[i] = static_cast<char>('0' + (value & 7));
}

// Sums the 512 header bytes as unsigned values, counting the checksum's own field (bytes 148 to
// 155) as spaces. The sum is therefore the same before and after that field is filled in, which
// lets the writer and the reader share this function.
unsigned header_checksum(const std::array<char, kBlock>& b) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? unsigned{' '} : static_cast<unsigned char>(b[i]);
  return sum;
}

TarHeader make_header(std::string_view name, std::uint64_t size, std::int64_t mtime) {
  TarHeader h;
  char* b = h.b.data();
  // Copies at most 99 of the field's 100 bytes, so a NUL from the zeroed array remains after the
  // name.
  std::memcpy(b, name.data(), std::min<std::size_t>(name.size(), 99));
  put_octal(b + 100, 8, 0644);
  put_octal(b + 108, 8, 0);
  put_octal(b + 116, 8, 0);
  put_octal(b + 124, 12, size);
  // time() returns -1 when it fails; clamping to 0 keeps that from turning into a huge unsigned
  // number.
  put_octal(b + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime, 0)));
  // Type '0' is a plain file, the kind TarReader accepts.
  b[156] = '0';
  std::memcpy(b + 257, "ustar", 6);  // with its NUL
  std::memcpy(b + 263, "00", 2);
  // Has to come after the other fields are set, because the sum covers them; a field changed later
  // would make the reader refuse the header.
  put_octal(b + 148, 7, header_checksum(h.b));  // six digits, a NUL, then a space
  b[155] = ' ';
  return h;
}

// Writes entries to a descriptor it does not own. Call add() once per file, in archive order, then
// finish() once. After a false return the output may end in the middle of an entry, so the caller
// has to discard it. All entries carry the one time taken at construction.
class TarWriter {
 public:
  explicit TarWriter(int fd) : fd_(fd), mtime_(static_cast<std::int64_t>(::time(nullptr))) {}
  bool add(std::string_view name, std::span<const std::uint8_t> bytes) {
    const TarHeader h = make_header(name, bytes.size(), mtime_);
    if (!write_fully(fd_, h.b.data(), kBlock)) return false;
    if (!write_fully(fd_, bytes.data(), bytes.size())) return false;
    // Fills up the last block: 1000 bytes leave 488 in the second block, so 24 zeros follow. The
    // outer modulo makes the padding 0, not 512, when the size is already a multiple of 512 or is
    // zero.
    const std::size_t pad = (kBlock - bytes.size() % kBlock) % kBlock;
    static constexpr std::array<char, kBlock> zeros{};
    return write_fully(fd_, zeros.data(), pad);
  }
  // Two zero blocks mark the end of a tar archive. TarReader::next insists on both, so an archive
  // without this call is refused as truncated.
  bool finish() {
    static constexpr std::array<char, 2 * kBlock> zeros{};
    return write_fully(fd_, zeros.data(), zeros.size());
  }

 private:
  int fd_;
  std::int64_t mtime_;
};

// One problem found in a file being imported: the text says what and where.
struct Refusal {
  // Thrown from the reader and the parsers below, and worded to follow "cannot import FILE: " in
  // the final message.
  std::string text;
};

// Reads leading spaces, then octal digits, then nothing but spaces or NULs up to the field's end.
// "0000644" with a NUL gives 420; a field without digits, or with other characters after them,
// gives nullopt.
std::optional<std::uint64_t> parse_octal(const char* field, std::size_t width) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::size_t digits = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    // Checked before multiplying: a value of at most 2^60 times 8, plus 7, still fits in 64 bits.
    if (v > (std::uint64_t{1} << 60)) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return v;
}

// A name from a header field: the bytes before the first NUL (all of them when none).
std::string field_text(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  return std::string(field, nul ? static_cast<const char*>(nul) - field : width);
}

// A path that could reach outside a folder it is unpacked into.
bool climbs_out(std::string_view path) {
  // Absolute paths and backslashes are refused outright, the latter because some systems treat
  // them as separators. An empty name is refused too.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  // Compares whole components, so "a/../b" is caught while "a..b" passes. With no further slash,
  // end becomes path.size(), so a final ".." is compared as well.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

struct TarEntry {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Reads the archive entry by entry, each checked before its bytes are read.
class TarReader {
 public:
  explicit TarReader(int fd) : fd_(fd) {}
  // The next entry, or nullopt at the end-of-archive marker. `limit_for` gives the largest
  // size allowed for a name (after the name is checked by the caller through it).
  std::optional<TarEntry> next(const std::function<std::size_t(const std::string&)>& limit_for) {
    // Checks run from the outside in: a complete block, the end marker, the checksum, the magic,
    // the path, the type, the size, and only then the contents. Each step uses fields that the
    // earlier steps have vouched for, and any failure leaves as a Refusal.
    std::array<char, kBlock> b{};
    const long n = read_up_to(fd_, b.data(), kBlock);
    if (n < 0) throw Refusal{"cannot read it: " + errno_text(errno)};
    if (n < static_cast<long>(kBlock))
      throw Refusal{
          "it ends in the middle of an entry, or without the end-of-archive marker: "
          "the file is truncated"};
    // Counted before use, so messages number the entries from 1.
    ++index_;
    // A header block of zeros can only be the end marker, as a real header has a name and a
    // checksum. It counts only if a second zero block follows. Bytes after that are not looked at.
    if (std::all_of(b.begin(), b.end(), [](char c) { return c == 0; })) {
      std::array<char, kBlock> second{};
      const long m = read_up_to(fd_, second.data(), kBlock);
      if (m < static_cast<long>(kBlock) ||
          !std::all_of(second.begin(), second.end(), [](char c) { return c == 0; }))
        throw Refusal{"its end-of-archive marker is damaged: the file is truncated or damaged"};
      return std::nullopt;
    }
    const std::string where = "entry " + std::to_string(index_);
    const auto stored_sum = parse_octal(b.data() + 148, 8);
    if (!stored_sum || *stored_sum != header_checksum(b))
      throw Refusal{where + ": its header is damaged (checksum)"};
    // Compares the five letters only, so it makes no difference whether a NUL or a space follows
    // them.
    if (std::memcmp(b.data() + 257, "ustar", 5) != 0)
      throw Refusal{where + ": not a POSIX tar header"};
    std::string name = field_text(b.data(), 100);
    const std::string prefix = field_text(b.data() + 345, 155);
    // ustar splits a long path in two: the leading folders go into the prefix field and the rest
    // into the name. They are joined before any check, so the checks see the full path.
    if (!prefix.empty()) name = prefix + "/" + name;
    const std::string shown = shown_name(name);
    if (climbs_out(name))
      throw Refusal{where + " " + shown + ": its path climbs out of the archive"};
    const char type = b[156];
    // Links, folders and devices are refused. A NUL type is how older tar programs mark a plain
    // file.
    if (type != '0' && type != '\0')
      throw Refusal{where + " " + shown + ": not a plain file (tar type '" + std::string(1, type) +
                    "')"};
    const auto size = parse_octal(b.data() + 124, 12);
    if (!size) throw Refusal{where + " " + shown + ": its size field is damaged"};
    const std::size_t limit = limit_for(name);  // throws for a name not expected here
    // Comes before the buffer is made, so a size claimed in the header cannot cause an allocation
    // above the limit for that name.
    if (*size > limit)
      throw Refusal{where + " " + shown + ": " + std::to_string(*size) +
                    " bytes, more than the limit of " + std::to_string(limit) + " for it"};
    TarEntry e{std::move(name), std::vector<std::uint8_t>(static_cast<std::size_t>(*size))};
    const long got = read_up_to(fd_, e.bytes.data(), e.bytes.size());
    if (got < 0) throw Refusal{"cannot read it: " + errno_text(errno)};
    const std::size_t pad = (kBlock - e.bytes.size() % kBlock) % kBlock;
    std::array<char, kBlock> padding{};
    // The padding is read as well, though not examined, so that the next call starts exactly at a
    // header block.
    if (static_cast<std::size_t>(got) != e.bytes.size() ||
        read_up_to(fd_, padding.data(), pad) != static_cast<long>(pad))
      throw Refusal{where + " " + shown + ": it is cut short: the file is truncated"};
    return e;
  }

 private:
  int fd_;
  std::size_t index_ = 0;
};

// ---- the progress's contents ---------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Renders the entries as a list of three-member objects, the shape parse_prefs demands. Entries
// must have passed exportable() first: dump throws on text that is not UTF-8.
std::string prefs_json(const std::vector<PrefStore::Entry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) {
    Json j{{"key", e.key}, {"type", std::string(type_name(e.type))}};
    // The store's listing holds integers as decimal text; they are converted so that the JSON
    // carries a number, not a string.
    if (e.type == PrefStore::Type::integer)
      j["value"] = std::stoll(e.value);
    else
      j["value"] = e.value;
    list.push_back(std::move(j));
  }
  return list.dump(1) + "\n";
}

// Export and import share this rule, so an exported key is not refused later for its characters or
// length. The cast matters: where char is signed, bytes of 0x80 and above would compare as
// negative and be taken for control characters.
bool valid_pref_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxPrefKeyBytes) return false;
  return std::none_of(key.begin(), key.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Lets the JSON serializer judge, since dump throws a type_error on invalid UTF-8. What passes
// here can therefore be written by prefs_json.
bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Whether an import would take the entry (the game writes only such entries; others can
// only come from outside, through the prefs command or a changed store file).
bool exportable(const PrefStore::Entry& e) {
  // An integer entry needs only a good key; a string entry must also have a value within the size
  // limit and in UTF-8.
  if (!valid_pref_key(e.key) || !valid_utf8(e.key)) return false;
  return e.type == PrefStore::Type::integer ||
         (e.value.size() <= kMaxPrefStringBytes && valid_utf8(e.value));
}

// The store's entries from prefs.json; throws Refusal naming the entry and the field.
std::vector<PrefStore::Write> parse_prefs(const std::vector<std::uint8_t>& bytes) {
  Json list;
  try {
    list =
        parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 4);
  } catch (const FileError& e) {
    throw Refusal{std::string(kPrefsName) + ": " + e.what()};
  }
  if (!list.is_array()) throw Refusal{std::string(kPrefsName) + ": not a list of store entries"};
  if (list.size() > kMaxProgressEntries)
    throw Refusal{std::string(kPrefsName) + ": more than " + std::to_string(kMaxProgressEntries) +
                  " entries"};
  std::vector<PrefStore::Write> writes;
  // Maps each key met so far to its index; only the presence of the key is used, to find
  // duplicates.
  std::map<std::string, std::size_t, std::less<>> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& e = list[i];
    const std::string where = std::string(kPrefsName) + " entry " + std::to_string(i);
    // Exactly three members: an entry with an extra field is refused rather than read with that
    // field ignored.
    if (!e.is_object() || e.size() != 3 || !e.contains("key") || !e.contains("type") ||
        !e.contains("value"))
      throw Refusal{where + ": not {\"key\", \"type\", \"value\"}"};
    if (!e["key"].is_string() || !valid_pref_key(e["key"].get_ref<const std::string&>()))
      throw Refusal{where + ": key: not a text of 1.." + std::to_string(kMaxPrefKeyBytes) +
                    " bytes without control characters"};
    const std::string& key = e["key"].get_ref<const std::string&>();
    // Refused instead of letting the last one win, as there is no telling which value is the right
    // one.
    if (!seen.emplace(key, i).second)
      throw Refusal{where + ": key " + shown_name(key) + " comes twice"};
    const Json& type = e["type"];
    const Json& value = e["value"];
    if (type == "int") {
      if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
          value.get<std::int64_t>() > INT32_MAX)
        throw Refusal{where + " (" + shown_name(key) + "): value: not a 32-bit integer"};
      writes.push_back({key, static_cast<std::int32_t>(value.get<std::int64_t>())});
    } else if (type == "string") {
      // The limit counts bytes, not characters, as exportable() does on the way out.
      if (!value.is_string() || value.get_ref<const std::string&>().size() > kMaxPrefStringBytes)
        throw Refusal{where + " (" + shown_name(key) + "): value: not a text of at most " +
                      std::to_string(kMaxPrefStringBytes) + " bytes"};
      writes.push_back({key, value.get<std::string>()});
    } else {
      throw Refusal{where + " (" + shown_name(key) + "): type: not \"int\" or \"string\""};
    }
  }
  return writes;
}

// The counts the file claims to hold; import_progress compares them with what it actually read.
struct Manifest {
  std::size_t entries = 0, faces = 0;
};

// Checks go from format to version to counts. A file from some other program is thus called that,
// and one from a newer game gets the advice to update, before a missing or changed count could
// produce a less helpful message.
Manifest parse_manifest(const std::vector<std::uint8_t>& bytes) {
  const std::string where(kProgressManifestName);
  Json m;
  try {
    m = parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 4);
  } catch (const FileError& e) {
    throw Refusal{where + ": " + e.what()};
  }
  if (!m.is_object() || !m.contains("format") || m["format"] != std::string(kFormatName))
    throw Refusal{where + ": format is not \"" + std::string(kFormatName) +
                  "\": not a Keyswarm progress file"};
  if (!m.contains("version") || !m["version"].is_number_integer() ||
      m["version"].get<std::int64_t>() < 1)
    throw Refusal{where + ": version: not a positive integer"};
  const std::int64_t version = m["version"].get<std::int64_t>();
  if (version > kProgressFileVersion)
    throw Refusal{"it was made by a newer Keyswarm (progress format version " +
                  std::to_string(version) + "; this one reads version " +
                  std::to_string(kProgressFileVersion) + "): update the game to import it"};
  Manifest out;
  for (const char* field : {"entries", "faces"}) {
    // The JSON parser stores non-negative whole numbers as unsigned, so -1, 1.5 and "3" all fail
    // this test. contains() comes first because indexing an absent field would add it as null.
    if (!m.contains(field) || !m[field].is_number_unsigned() ||
        m[field].get<std::uint64_t>() > kMaxProgressEntries)
      throw Refusal{where + ": " + field + ": not a count of 0.." +
                    std::to_string(kMaxProgressEntries)};
    (std::string_view(field) == "entries" ? out.entries : out.faces) =
        static_cast<std::size_t>(m[field].get<std::uint64_t>());
  }
  return out;
}

// The key image files of a folder, by name.
std::vector<std::string> key_image_names(const fs::path& dir) {
  // The result is sorted because a folder's listing comes in no fixed order, and the archive's
  // entries should. A folder that does not exist gives an empty list.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_key_image_name(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a store file of this folder (the store itself or its journals).
bool is_store_file(const fs::path& data_dir, const fs::path& p) {
  // The store and its journals belong together: the tails are the ones SQLite puts after a
  // database's name. An old journal left beside a new store could be taken for the new store's
  // own, so whatever moves or skips one has to do the same with the others.
  const std::string store = prefs_path(data_dir).filename().string();
  const std::string name = p.filename().string();
  for (const char* tail : {"", "-wal", "-shm", "-journal"})
    if (name == store + tail) return true;
  return false;
}

// A free name beside the data folder: <folder><tail><n>.
fs::path free_name_beside(const fs::path& dir, const std::string& tail) {
  // Appends to the path's text, not as a subfolder: "/x/save" with the tail ".before-import-"
  // gives "/x/save.before-import-1", then 2 and so on. symlink_status makes a dangling link count
  // as taken.
  std::error_code ec;
  for (int n = 1;; ++n) {
    fs::path p = dir;
    p += tail + std::to_string(n);
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

// The folder's path without a trailing separator, so that siblings can be named after it.
fs::path plain_dir(const fs::path& dir) {
  // "/x/save/" has an empty last component, so its parent "/x/save" is returned. Making the path
  // absolute also gives a relative folder such as "save" a real parent in which siblings can be
  // created.
  fs::path p = fs::absolute(dir).lexically_normal();
  if (p.has_filename()) return p;
  return p.parent_path();
}

// Swaps two folders in one atomic step, so at no moment is either name missing. Where the call is
// not available it sets ENOSYS, which sends import_progress to its fallback of two renames.
bool exchange(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(RENAME_EXCHANGE)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return false;
#endif
}

// Moves the new progress from `stage` (inside `dir`) into `dir`, and the old progress files
// (the store's and the key images) of `dir` into a free folder .before-import-<n> inside it;
// the folder's other files stay. On success the message is the aside folder; on a failure
// everything moved goes back and the message says why.
ProgressResult move_in(const fs::path& stage, const fs::path& dir,
                       const std::function<void()>& close_store,
                       const std::function<void()>& reopen_store) {
  std::error_code ec;
  // Both lists are complete before anything moves, since a folder that changes while being
  // iterated may show or miss entries unpredictably.
  std::vector<std::string> old_files, new_files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so that failing to examine one file does not end the listing or get
    // reported as a listing error.
    std::error_code e;
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(e) && (is_store_file(dir, it->path()) || is_key_image_name(name)))
      old_files.push_back(name);
  }
  if (ec) return {false, "cannot list " + dir.string() + ": " + ec.message(), "", 0, "", ""};
  for (fs::directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec))
    new_files.push_back(it->path().filename().string());
  if (ec) return {false, "cannot list " + stage.string() + ": " + ec.message(), "", 0, "", ""};
  fs::path aside;
  for (int n = 1;; ++n) {
    aside = dir / (".before-import-" + std::to_string(n));
    if (!fs::exists(fs::symlink_status(aside, ec))) break;
  }
  if (::mkdir(aside.c_str(), 0755) != 0)
    return {false, "cannot make " + aside.string() + ": " + errno_text(errno), "", 0, "", ""};

  // The store must not be open while its files move. It is reopened below whether the moves
  // succeeded or were undone, since the caller expects it back either way.
  if (close_store) close_store();
  // Each move done so far, to be undone in reverse on a failure.
  std::vector<std::pair<fs::path, fs::path>> moved;
  std::string failure;
  auto move = [&](const fs::path& from, const fs::path& to) {
    // Only successful renames are recorded, so the undo touches nothing that was never moved.
    if (::rename(from.c_str(), to.c_str()) == 0) {
      moved.emplace_back(from, to);
      return true;
    }
    failure = "cannot move " + from.string() + " to " + to.string() + ": " + errno_text(errno);
    return false;
  };
  bool ok = true;
  // Old files leave first, because a rename onto an existing name would replace that file. Once ok
  // is false the && skips the remaining moves, and failure keeps the first reason.
  for (const std::string& name : old_files) ok = ok && move(dir / name, aside / name);
  for (const std::string& name : new_files) ok = ok && move(stage / name, dir / name);
  if (!ok) {
    // Backwards, so that the new files return to the stage first and free the names the old files
    // go back to. With store A moved aside and B moved in, B leaves before A returns.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      ::rename(it->second.c_str(), it->first.c_str());
    ::rmdir(aside.c_str());
  }
  sync_dir(dir);
  if (reopen_store) reopen_store();
  if (!ok) return {false, failure, "", 0, "", ""};
  // import_progress relies on the message being the bare folder path here, and puts it into its
  // own text.
  return {true, aside.string(), "", 0, "", ""};
}

// Whether the file begins as a progress file does (its first entry is the manifest).
bool looks_like_progress_file(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a pipe.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::array<char, kBlock> b{};
  if (read_up_to(fd.get(), b.data(), kBlock) != static_cast<long>(kBlock)) return false;
  // Compares the name in the first header only, without checksum or contents. That is enough to
  // decide whether export may replace the file, but not whether it can be imported.
  return field_text(b.data(), 100) == kProgressManifestName;
}

}  // namespace

// Accepts a number from 0 to 83, optionally followed by '@' and a positive number of up to nine
// digits. "12" and "12@3" pass; "84", "07", "12@", "12@0" and "12.png" do not. Export, import and
// the search for old files all use this rule, so a change here alters which files count as
// progress.
bool is_key_image_name(std::string_view name) {
  const std::size_t at = name.find('@');
  const std::string_view key = name.substr(0, at);
  // std::stoi runs only after the digit check, on one or two digits, so it cannot throw.
  if (!digits_without_leading_zero(key, 2) || std::stoi(std::string(key)) > 83) return false;
  if (at == std::string_view::npos) return true;
  return digits_without_leading_zero(name.substr(at + 1), 9) && name.substr(at + 1) != "0";
}

// Gathers everything first and writes afterwards, because the manifest at the front states how
// many entries and faces follow. Items an import would refuse are left out and mentioned in the
// message; they do not make the export fail.
ProgressResult export_progress(PrefStore& store, const fs::path& data_dir, const fs::path& file) {
  const std::string shown = file.string();
  auto fail = [&](const std::string& why) {
    return ProgressResult{false, "export to " + shown + " failed: " + why, shown, 0, "", why};
  };
  std::error_code ec;
  // Does not follow a symbolic link, so a link is refused as not being a plain file. The rename at
  // the end would replace the link itself, not the file it points to.
  const auto st = fs::symlink_status(file, ec);
  if (fs::exists(st)) {
    if (!fs::is_regular_file(st)) return fail("it exists and is not a plain file");
    if (!looks_like_progress_file(file))
      return fail("it exists and is not a Keyswarm progress file; not replacing it");
  }
  if (!fs::is_directory(fs::absolute(file).parent_path(), ec))
    return fail("there is no folder " + fs::absolute(file).parent_path().string());
  std::vector<PrefStore::Entry> entries;
  std::vector<std::string> entries_left_out;
  for (PrefStore::Entry& e : store.entries()) {
    // import_progress refuses a whole file over one bad entry, so a single odd key must not get
    // into the archive.
    if (exportable(e))
      entries.push_back(std::move(e));
    else
      entries_left_out.push_back(e.key);
  }
  Log log;
  log.echo = false;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> faces;
  std::vector<std::string> left_out;
  const std::vector<std::string> names = key_image_names(data_dir);
  std::optional<DataFolder> folder;  // made only when there is something to read in it
  if (!names.empty()) folder.emplace(data_dir, log);
  for (const std::string& name : names) {
    // An image that is unreadable, over the size limit or not decodable is left out here, since
    // import applies the same limit and the same decoding.
    auto bytes = folder->read_all(name, kMaxProgressFaceBytes);
    if (!bytes || png_problem(*bytes)) {
      left_out.push_back(name);
      continue;
    }
    faces.emplace_back(name, std::move(*bytes));
  }
  const fs::path target = fs::absolute(file);
  // In the target's own folder, because a rename works only within one file system: "/x/a.tar" is
  // built as "/x/.a.tar.tmp". Until that rename an existing export stays whole. A leftover from an
  // interrupted run is removed first, as O_EXCL would otherwise fail on it.
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp");
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail("cannot create " + tmp.string() + ": " + errno_text(errno));
  auto give_up = [&](const std::string& what) {
    // Saved at once, because unlink and the building of the message may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(what + ": " + errno_text(err));
  };
  TarWriter tar(fd.get());
  // Counts what survived the filtering, not what the store or the folder holds; import refuses a
  // file whose counts differ from its contents.
  const Json manifest{{"format", std::string(kFormatName)},
                      {"version", kProgressFileVersion},
                      {"entries", entries.size()},
                      {"faces", faces.size()}};
  // The order is fixed: import takes nothing before the manifest. After the first failed write the
  // && chain skips the rest.
  bool ok = tar.add(kProgressManifestName, bytes_of(manifest.dump(1) + "\n")) &&
            tar.add(kPrefsName, bytes_of(prefs_json(entries)));
  for (const auto& [name, bytes] : faces) ok = ok && tar.add(std::string(kFacesDir) + name, bytes);
  ok = ok && tar.finish();
  if (!ok) return give_up("write failed");
  // Before the rename, so that a crash cannot leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return give_up("flush failed");
  // Some file systems report a failed write only at close, so the result is checked before the old
  // export is replaced.
  if (fd.close() != 0) return give_up("close failed");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up("rename failed");
  sync_dir(target.parent_path());
  std::string msg = "exported " + std::to_string(entries.size()) + " store entries and " +
                    std::to_string(faces.size()) + " painted faces to " + shown;
  if (!entries_left_out.empty())
    msg += "; left out " + std::to_string(entries_left_out.size()) +
           " store entries whose key or text no import would take";
  if (!left_out.empty()) {
    msg += "; left out " + std::to_string(left_out.size()) +
           " key image file(s) that are not readable PNGs:";
    for (const auto& n : left_out) msg += " " + n;
  }
  return {true, msg, shown, faces.size(), "", ""};
}

// Works in three stages: unpack and check the archive into a stage folder, write the new store
// there, then put the stage in place of the live data. Until that last step the live progress
// files are only read, so a refusal just drops the stage. The callbacks may be empty; given ones
// are called around the last step alone, so the game's store stays open during the checks.
ProgressResult import_progress(const fs::path& file, const fs::path& data_dir,
                               const std::function<void()>& close_store,
                               const std::function<void()>& reopen_store) {
  const std::string shown = file.string();
  const std::string untouched = "; the progress is unchanged";
  auto refuse = [&](const std::string& why) {
    return ProgressResult{false, "cannot import " + shown + ": " + why + untouched, shown, 0, "",
                          why};
  };

  Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return refuse(errno_text(errno));
  // Asks about the opened descriptor, not the path, so the answer holds for the very file that is
  // read even if the path changes meanwhile.
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a plain file");

  const fs::path dir = plain_dir(data_dir);
  // Where the folder cannot be renamed (a browser's storage is mounted on it), the new
  // progress is built inside it and its files are moved; the copy out to the durable store
  // waits until all is done, so that store takes the whole change at once.
  const bool folder_renames = storage_folder_renames();
  StorageBatch batch;
  std::error_code ec;
  fs::create_directories(folder_renames ? dir.parent_path() : dir, ec);
  // mkdtemp replaces the X's in place, so "/x/save" may get the stage "/x/.save.import-a1B2c3".
  // Being beside the data folder, or inside it, lets the stage be moved by rename instead of
  // copied.
  std::string tmpl =
      folder_renames
          ? (dir.parent_path() / ("." + dir.filename().string() + ".import-XXXXXX")).string()
          : (dir / ".import-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return refuse("cannot make a folder beside " + dir.string() + ": " + errno_text(errno));
  const fs::path stage = tmpl;
  // Deletes the stage on each way out, early returns included. Clearing p turns this off, which
  // has to happen once the stage's path may name something to be kept.
  struct RemoveStage {
    fs::path p;
    ~RemoveStage() {
      std::error_code e;
      if (!p.empty()) fs::remove_all(p, e);
    }
  } remove_stage{stage};

  std::vector<PrefStore::Write> writes;
  std::size_t faces = 0;
  try {
    TarReader tar(in.get());
    bool have_manifest = false, have_prefs = false;
    Manifest manifest;
    std::map<std::string, bool, std::less<>> seen_faces;
    // Called by TarReader::next after the header checks and before an entry's bytes are read, so
    // unexpected names are turned away unread. The answer depends on what has been accepted so
    // far: nothing but the manifest at first, then prefs.json once and each face once. A second
    // manifest or prefs.json falls through to the final refusal.
    auto limit_for = [&](const std::string& name) -> std::size_t {
      if (!have_manifest) {
        if (name != kProgressManifestName)
          throw Refusal{"its first entry is " + shown_name(name) + ", not " +
                        std::string(kProgressManifestName) + ": not a Keyswarm progress file"};
        return kMaxProgressManifestBytes;
      }
      if (name == kPrefsName && !have_prefs) return kMaxProgressPrefsBytes;
      // rfind with position 0 tests for a prefix. What follows must be a plain key image name, so
      // no further folder can be part of it.
      if (name.rfind(kFacesDir, 0) == 0 && is_key_image_name(name.substr(kFacesDir.size()))) {
        if (seen_faces.count(name) != 0)
          throw Refusal{"entry " + shown_name(name) + " comes twice"};
        if (seen_faces.size() >= kMaxProgressEntries)
          throw Refusal{"more than " + std::to_string(kMaxProgressEntries) + " faces"};
        return kMaxProgressFaceBytes;
      }
      throw Refusal{"entry " + shown_name(name) +
                    ": not an entry of a progress file (the manifest, " + std::string(kPrefsName) +
                    ", faces/<key image name>)"};
    };
    while (auto e = tar.next(limit_for)) {
      if (!have_manifest) {
        manifest = parse_manifest(e->bytes);
        have_manifest = true;
      } else if (e->name == kPrefsName) {
        writes = parse_prefs(e->bytes);
        have_prefs = true;
      } else {
        // limit_for has let through nothing else, so the name is certain to start with "faces/"
        // here.
        const std::string name = e->name.substr(kFacesDir.size());
        if (auto why = png_problem(e->bytes))
          throw Refusal{"entry " + shown_name(e->name) + ": not a readable PNG (" + *why + ")"};
        seen_faces.emplace(e->name, true);
        if (!write_file_durably(stage / name, e->bytes))
          throw Refusal{"cannot write " + (stage / name).string() + ": " + errno_text(errno)};
        ++faces;
      }
    }
    if (!have_manifest) throw Refusal{"it is empty: not a Keyswarm progress file"};
    if (!have_prefs) throw Refusal{"it has no " + std::string(kPrefsName)};
    // Catches a file that is a well-formed archive but has lost or gained entries, for instance by
    // being repacked: a manifest saying 3 faces with 2 present is refused.
    if (manifest.entries != writes.size() || manifest.faces != faces)
      throw Refusal{"the manifest counts " + std::to_string(manifest.entries) +
                    " store entries and " + std::to_string(manifest.faces) +
                    " faces, the file holds " + std::to_string(writes.size()) + " and " +
                    std::to_string(faces)};
  } catch (const Refusal& r) {
    return refuse(r.text);
  }
  in.close();

  // The new store, all entries in one transaction.
  {
    Log log;
    log.echo = false;
    // A store that came up in memory would vanish at the end of this block, so it counts as a
    // failure. The block also ends the store's life before its files are moved or the stage is
    // renamed.
    auto store = PrefStore::open(prefs_path(stage), log);
    if (store->in_memory() || !store->set_all(writes))
      return refuse("cannot write the new store: " +
                    (log.lines().empty() ? std::string("unknown error") : log.lines().back().text));
  }
  if (!folder_renames) {
    const ProgressResult r = move_in(stage, dir, close_store, reopen_store);
    if (!r.ok) return refuse(r.message);
    storage_replaced();
    return {true,
            "imported " + std::to_string(writes.size()) + " store entries and " +
                std::to_string(faces) + " painted faces from " + shown +
                "; the previous progress is kept in " + r.message,
            shown,
            faces,
            r.message,
            ""};
  }
  // The folder's other files (window place, settings, stores kept aside) come along.
  bool had_dir = fs::is_directory(dir, ec);
  if (had_dir) {
    // Old store files and key images are skipped so that they do not mix with the imported ones.
    // Subfolders are not carried over and stay with the previous folder. A hard link avoids
    // copying the data; where one cannot be made, the file is copied.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      const std::string name = p.filename().string();
      std::error_code e;
      if (is_store_file(dir, p) || is_key_image_name(name) || !it->is_regular_file(e)) continue;
      fs::create_hard_link(p, stage / name, e);
      if (e) fs::copy_file(p, stage / name, e);
      if (e) return refuse("cannot copy " + p.string() + " to the new folder: " + e.message());
    }
    if (ec) return refuse("cannot list " + dir.string() + ": " + ec.message());
  }
  // The new folder gets the old one's permissions (mkdtemp made it private).
  fs::permissions(stage,
                  had_dir ? fs::status(dir, ec).permissions()
                          : fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                  ec);
  sync_dir(stage);

  fs::path aside = free_name_beside(dir, ".before-import-");
  // Closed as late as possible, since an open store would go on using the old folder's files after
  // the swap.
  if (close_store) close_store();
  bool swapped = false;
  if (!had_dir) {
    swapped = ::rename(stage.c_str(), dir.c_str()) == 0;
  } else if (exchange(stage, dir)) {
    // From here the stage's path names the old progress, not the new.
    swapped = true;
    // The old progress, under its kept name (or, should that fail, under the stage's).
    if (::rename(stage.c_str(), aside.c_str()) != 0) aside = stage;
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // No atomic exchange on this file system: two renames, the old folder first.
    if (::rename(dir.c_str(), aside.c_str()) == 0) {
      // Between the two renames there is no data folder under its usual name. If the second fails,
      // the old folder is put back.
      swapped = ::rename(stage.c_str(), dir.c_str()) == 0;
      if (!swapped) ::rename(aside.c_str(), dir.c_str());
    }
  }
  // Taken before the sync and the reopening, which may overwrite errno.
  const int err = errno;
  sync_dir(dir.parent_path());
  // After an exchange the stage's path may still hold the previous progress, if it could not be
  // renamed; without this the cleanup would delete it.
  if (swapped) remove_stage.p.clear();
  // Runs after a failed swap too, as the store was closed in either case; it then opens the old
  // progress again.
  if (reopen_store) reopen_store();
  if (!swapped) return refuse("cannot swap in the new folder: " + errno_text(err));
  storage_replaced();
  std::string msg = "imported " + std::to_string(writes.size()) + " store entries and " +
                    std::to_string(faces) + " painted faces from " + shown;
  if (had_dir) msg += "; the previous progress is kept in " + aside.string();
  return {true, msg, shown, faces, had_dir ? aside.string() : "", ""};
}

std::filesystem::path default_progress_file() {
  // An unset or empty HOME falls back to the current folder.
  const char* home = std::getenv("HOME");
  const fs::path dir = home != nullptr && *home != 0 ? fs::path(home) : fs::current_path();
  return dir / "keyswarm-progress.tar";
}

std::filesystem::path typed_progress_file(std::string_view typed) {
  const char* home = std::getenv("HOME");
  // Expands only a leading "~/": with HOME set to /h, "~/a.tar" becomes "/h/a.tar". A bare "~",
  // "~name/a.tar" or any "~/" path without HOME is taken literally.
  if (typed.rfind("~/", 0) == 0 && home != nullptr && *home != 0)
    return fs::path(home) / typed.substr(2);
  return fs::path(typed);
}

// Exits with 2 for wrong arguments and 1 when the export or import fails. The result's message
// goes to out on success and to err otherwise.
int progress_command(const fs::path& data_dir, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
  if (args.size() != 2 || (args[0] != "export" && args[0] != "import")) {
    err << "usage: keyswarm [--data-dir DIR] export FILE | import FILE\n";
    return 2;
  }
  ProgressResult r;
  if (args[0] == "export") {
    Log log;
    log.echo = false;
    std::error_code ec;
    // Looking never creates a store: a folder without one exports no entries.
    const fs::path store_file = prefs_path(data_dir);
    // With no store file an empty in-memory store stands in, so key images can still be exported.
    // A store that exists but cannot be read stops the export, rather than yielding a file without
    // its entries.
    std::unique_ptr<PrefStore> store = fs::exists(store_file, ec)
                                           ? PrefStore::open_to_read(store_file, log)
                                           : PrefStore::open_in_memory(log);
    if (!store) {
      err << "export to " << args[1] << " failed: the store cannot be read";
      for (const auto& l : log.lines()) err << ": " << l.text;
      err << "\n";
      return 1;
    }
    r = export_progress(*store, data_dir, args[1]);
  } else {
    // No callbacks are passed, as this command holds no store open during an import.
    r = import_progress(args[1], data_dir);
  }
  (r.ok ? out : err) << r.message << "\n";
  return r.ok ? 0 : 1;
}

}  // namespace ks
