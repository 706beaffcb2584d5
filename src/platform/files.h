// The app's persistent data folder: whole files under plain names, written atomically.
//
// Names are single file names inside the folder. A name that is empty, starts with ".",
// or contains "/", "\", ".." or a NUL byte is refused with a log line, so no name can
// reach outside the folder; names starting with "." are kept for the folder's own
// temporary files.
//
// write_atomic writes a temporary file in the same folder, flushes it to the disk, renames
// it over the old file and flushes the folder: at every moment the file under the name is
// either the complete old one or the complete new one, even if the process is killed or
// the device loses power mid-write. Failures are logged and reported as false / nullopt,
// never thrown. A folder whose progress store cannot keep writes refuses every write and
// delete (refuse_writes), so no key image is ever saved without its collected flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log.h"

namespace ks {

class DataFolder {
 public:
  // Files larger than this are not read (a key face is far smaller).
  static constexpr std::size_t kMaxReadBytes = std::size_t{128} << 20;

  // The folder is created (with its parents) if it is missing; failure to do so is logged
  // and later operations fail.
  DataFolder(std::filesystem::path dir, Log& log);

  const std::filesystem::path& path() const { return dir_; }
  Log& log() const { return log_; }

  // Whether the name is one this folder accepts (no log line).
  static bool valid_name(std::string_view name);

  // Whether anything exists under the name.
  bool exists(std::string_view name) const;
  // The whole file, read in one go; nullopt (and a log line, unless the file is simply
  // missing) when it cannot be read.
  std::optional<std::vector<std::uint8_t>> read_all(std::string_view name,
                                                    std::size_t max_bytes = kMaxReadBytes) const;
  // Replaces the file's contents atomically (see above). True when the new contents are on
  // the disk; on false the old file is untouched.
  bool write_atomic(std::string_view name, std::span<const std::uint8_t> bytes);
  // Deletes the file if it exists. True when no file is left under the name.
  bool remove(std::string_view name);
  // Deletes the temporary files that saves cut short by a kill left behind: regular files
  // named "." + a valid name + ".tmp", the way write_atomic names them; nothing else is
  // touched. Logs one line when it removed any; returns how many it removed. The game
  // calls it once, when it opens the folder.
  int remove_leftover_temporaries();
  // From now on every write and delete fails with one log line giving `why`.
  void refuse_writes(std::string why) { refusal_ = std::move(why); }
  // Why writes are refused; empty when they are not.
  const std::string& refusal() const { return refusal_; }

 private:
  bool check(std::string_view name, std::string_view op) const;
  std::filesystem::path file(std::string_view name) const { return dir_ / name; }
  bool sync_dir() const;

  std::filesystem::path dir_;
  Log& log_;
  std::string refusal_;  // why writes are refused; empty when they are not
};

}  // namespace ks
