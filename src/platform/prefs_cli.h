// The `prefs` command of the keyswarm binary, for players' support and for tests:
//
//   prefs dump                     one "key<TAB>type<TAB>value" line per entry, sorted by key
//   prefs get KEY                  the value; an absent key prints nothing and exits 1
//   prefs set KEY VALUE            stores VALUE, a decimal 32-bit integer (anything else is
//                                  an error)
//   prefs set --string KEY VALUE   stores VALUE as a string
//
// dump and get only read: a damaged store is reported (exit 1) and left as it is for the
// game to move aside; set opens the store as the game does.
//
// In the dump, backslashes, tabs, newlines and other control bytes in keys and values are
// written as \\, \t, \n, \r and \xNN so every entry stays on one line; get prints the
// stored string as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

// `args` are the words after "prefs". Returns the exit status: 0 on success, 1 for an
// absent key, a store that cannot be read or written, 2 (with a line on err) for bad
// arguments, a value that is not an integer among them.
int prefs_command(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                  std::ostream& out, std::ostream& err);

// The value of a decimal 32-bit integer: an optional '-' and digits, nothing else.
std::optional<std::int32_t> parse_int32(std::string_view text);

}  // namespace ks
