/*
 * Runs one dump, get or set on a data folder's preference store and turns the outcome into an exit
 * code: 0 for success, 1 for an absent key or a store that failed, 2 for bad arguments. Arguments
 * are checked before the store is opened, so a mistyped command changes nothing. Messages from the
 * store gather in a local log and go to err afterwards, which leaves out with nothing but entries
 * and values.
 */
#include "platform/prefs_cli.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "engine/log.h"
#include "platform/prefs.h"

namespace ks {

namespace {

constexpr const char* kUsage =
    "usage: keyswarm [--data-dir DIR] prefs dump | get KEY | set [--string] KEY VALUE";

int usage(std::ostream& err) {
  err << kUsage << "\n";
  return 2;
}

// Keeps a dumped entry on one line with tabs only between its fields. Backslash is doubled so that
// a stored backslash followed by n reads differently from a real newline.
std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Unsigned, because as negative chars the bytes from 0x80 up would pass the c < 0x20 test and
  // UTF-8 text would come out as escapes.
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Store messages go to err, after the command's own output.
void flush_log(const Log& log, std::ostream& err) {
  for (const auto& line : log.lines()) err << line.text << "\n";
}

}  // namespace

std::optional<std::int32_t> parse_int32(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  // Parses text with its sign, not digits, so -2147483648 fits; 2147483648 sets ec and is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int prefs_command(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                  std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  const std::string& verb = args[0];
  const bool reading = verb == "dump" || verb == "get";
  if (verb == "dump" && args.size() != 1) return usage(err);
  if (verb == "get" && args.size() != 2) return usage(err);
  bool force_string = false;
  // Index of KEY: 1 in "set KEY VALUE", 2 after --string.
  std::size_t first = 1;
  if (verb == "set") {
    if (args.size() > 1 && args[1] == "--string") {
      force_string = true;
      first = 2;
    }
    if (args.size() != first + 2) return usage(err);
  } else if (!reading) {
    return usage(err);
  }

  Log log;
  log.echo = false;
  const std::filesystem::path file = prefs_path(data_dir);
  std::error_code ec;
  // Looking never creates a store: a folder without one reads as a fresh install.
  if (reading && !std::filesystem::exists(file, ec)) return verb == "get" ? 1 : 0;
  // Only set may type a value as text, and only when asked to.
  if (verb == "set" && !force_string && !parse_int32(args[first + 1])) {
    err << "prefs: '" << escaped(args[first + 1])
        << "' is not a 32-bit integer; use set --string KEY VALUE to store text\n";
    return 2;
  }

  // Looking never moves or rewrites a damaged store: it is reported and left for the game.
  auto store = reading ? PrefStore::open_to_read(file, log) : PrefStore::open(file, log);
  // Only open_to_read gives null; open falls back to a store in memory.
  if (!store) {
    flush_log(log, err);
    return 1;
  }
  int status = 0;
  if (verb == "dump") {
    for (const auto& e : store->entries()) {
      out << escaped(e.key) << '\t' << type_name(e.type) << '\t' << escaped(e.value) << '\n';
    }
  } else if (verb == "get") {
    const std::string& key = args[1];
    bool found = false;
    // Searches the entries because the getters return a default for an absent key; the entry also
    // tells which getter fits.
    for (const auto& e : store->entries()) {
      if (e.key == key) {
        out << (e.type == PrefStore::Type::integer ? std::to_string(store->get_int(key))
                                                   : store->get_string(key))
            << '\n';
        found = true;
        break;
      }
    }
    if (!found) status = 1;  // told apart from a stored 0 by the exit code
  } else {
    const std::string& key = args[first];
    const std::string& value = args[first + 1];
    // With --string, 42 is stored as text; without it, the check above has already ensured that
    // the value parses.
    const auto number = force_string ? std::nullopt : parse_int32(value);
    const bool ok = number ? store->set_int(key, *number) : store->set_string(key, value);
    if (!ok) status = 1;
  }
  // A set on the in-memory fallback can succeed yet vanish on exit, so it still counts as a
  // failure.
  if (store->in_memory()) status = 1;
  flush_log(log, err);
  return status;
}

}  // namespace ks
