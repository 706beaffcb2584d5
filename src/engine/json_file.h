// Files read whole and JSON from outside the program (scene and template files, input
// scripts, settings), with bounds: a file that is too large, is no regular file (a FIFO,
// a device), is nested too deeply or holds a number JSON cannot hold gives a clear error,
// never a hang, a stack overflow or unbounded memory. Messages never carry a whole value
// from the file, only a short excerpt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/reflect.h"

namespace ks {

// What was wrong with a file; the message does not name the file (the caller does).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deepest nesting of lists and objects that parse_json accepts. Scene files nest two
// levels per object ("children" lists of objects), so objects may nest 50 deep.
inline constexpr int kMaxJsonDepth = 100;

// The whole file. Throws FileError when it is missing, no regular file, larger than
// max_bytes or cannot be read; a special file is never opened, so it cannot block.
std::string read_whole_file(const std::filesystem::path& file, std::size_t max_bytes);

// Parses JSON text. Throws FileError ("not valid JSON: ..." with the parser's message cut
// short, or "nested more than N levels deep").
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// read_whole_file, then parse_json.
Json read_json_file(const std::filesystem::path& file, std::size_t max_bytes,
                    int max_depth = kMaxJsonDepth);

// A value for a message: its JSON text cut to about max_chars ("..." when cut). Works on
// values of any size and depth without serialising more than it shows.
std::string json_excerpt(const Json& value, std::size_t max_chars = 60);

}  // namespace ks
