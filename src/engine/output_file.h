// Files the game writes on request outside its data folder: the scene dump (--dump,
// --dump-every), screenshots (--screenshot, --screenshot-every) and session records
// (--record). Such a file replaces only a regular file or nothing: a FIFO, a symbolic link,
// a device, a socket or a folder under the name is refused with an error naming it, and
// nothing is created or left beside it.
//
// The bytes go to FILE.tmp, created afresh (never through a link, never onto anything that
// is there but a stale FILE.tmp of our own, a regular file), then renamed over FILE.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ks {

// The message names the file.
class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What is wrong with writing to the name ("is a FIFO", "is a symbolic link", ...), or empty
// when nothing is there or a regular file is.
std::string output_path_problem(const std::filesystem::path& file);

// Writes the whole file as described above. Throws OutputFileError naming the file.
void write_output_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ks
