// The `prefs` command of the keyswarm binary, for players' support and for tests:
//
//   prefs dump                     one "key<TAB>type<TAB>value" line per entry, sorted by key
//   prefs get KEY                  the value (an absent key prints 0)
//   prefs set [--string] KEY VALUE stores an integer when VALUE is a decimal 32-bit
//                                  integer, else (or with --string) a string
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

// `args` are the words after "prefs". Returns the exit status: 0 on success, 1 when the
// store could not be written, 2 (with a usage line on err) for bad arguments.
int prefs_command(const std::filesystem::path& data_dir, const std::vector<std::string>& args,
                  std::ostream& out, std::ostream& err);

// The value of a decimal 32-bit integer: an optional '-' and digits, nothing else.
std::optional<std::int32_t> parse_int32(std::string_view text);

}  // namespace ks
