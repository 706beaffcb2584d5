/*
 * Reads, replaces and deletes plain files inside one folder, testing names before any of them is
 * used as a path. A save goes to a hidden temporary file beside its target, is flushed, and then
 * takes the target's name, so a reader finds either the old content or the new. A non-empty
 * refusal_ stops saves and deletes, while reads go on. Temporaries left by interrupted saves are
 * swept up separately, by the name pattern that saving uses.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/fd.h"
#include "platform/storage.h"

namespace ks {

namespace {

std::string errno_text(int err) {
  return std::strerror(err);
}

}  // namespace

// A folder that cannot be created is only logged; the object still exists, and later calls report
// their own failures.
DataFolder::DataFolder(std::filesystem::path dir, Log& log) : dir_(std::move(dir)), log_(log) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) log_.error("files: cannot create data folder '" + dir_.string() + "': " + ec.message());
}

bool DataFolder::valid_name(std::string_view name) {
  // Refusing a leading dot also keeps callers away from the temporaries, whose names start with
  // one.
  if (name.empty() || name.front() == '.') return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end after the
  // backslash.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

bool DataFolder::check(std::string_view name, std::string_view op) const {
  if (valid_name(name)) return true;
  std::string shown;
  for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  log_.error("files: refused to " + std::string(op) + " '" + shown +
             "': not a plain file name inside the data folder");
  return false;
}

bool DataFolder::exists(std::string_view name) const {
  if (!check(name, "look for")) return false;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return std::filesystem::exists(std::filesystem::symlink_status(file(name), ec));
}

std::optional<std::vector<std::uint8_t>> DataFolder::read_all(std::string_view name,
                                                              std::size_t max_bytes) const {
  if (!check(name, "read")) return std::nullopt;
  const std::string path = file(name).string();
  // Non-blocking, so a FIFO or a device at the name cannot hang the open; anything but a
  // regular file is refused below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    // A missing file is an ordinary answer, so it gives nullopt without a log line.
    if (err != ENOENT) log_.error("files: cannot open '" + path + "': " + errno_text(err));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    log_.error("files: cannot read '" + path + "': " + errno_text(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    log_.error("files: cannot read '" + path + "': not a regular file");
    return std::nullopt;
  }
  // Tested before the buffer is allocated, so a huge file costs no memory; a file of exactly
  // max_bytes is still read.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    log_.error("files: not reading '" + path + "': " + std::to_string(st.st_size) +
               " bytes is more than the limit of " + std::to_string(max_bytes));
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // read may deliver less than asked or be interrupted by a signal, so the loop goes on from
  // `done`. Bytes appended after the fstat are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_.error("files: cannot read '" + path + "': " + errno_text(errno));
      return std::nullopt;
    }
    if (n == 0) break;  // the file shrank meanwhile: keep what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

// Flushing a file does not flush its directory entry; renames and deletions need this second fsync
// to survive a power cut.
bool DataFolder::sync_dir() const {
  Fd dfd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return false;
  return ::fsync(dfd.get()) == 0;
}

bool DataFolder::write_atomic(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (!check(name, "write")) return false;
  const std::string path = file(name).string();
  std::string tmp_name(".");
  // "save" becomes ".save.tmp" in the same folder, so the rename stays within one file system and
  // can replace the target in one step.
  tmp_name.append(name).append(".tmp");
  const std::string tmp = (dir_ / tmp_name).string();
  if (!refusal_.empty()) {
    log_.error("files: not saving '" + path + "': " + refusal_);
    return false;
  }

  // The error number comes in as an argument because logging and unlink may change errno before it
  // is used.
  auto give_up = [&](const std::string& what, int err) {
    log_.error("files: cannot save '" + path + "': " + what + ": " + errno_text(err));
    ::unlink(tmp.c_str());
    return false;
  };

  // O_TRUNC lets a save reuse a temporary that an interrupted one left behind.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return give_up("cannot create the temporary file", errno);
  if (!write_fully(fd.get(), bytes.data(), bytes.size())) return give_up("write failed", errno);
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  if (::fsync(fd.get()) != 0) return give_up("flush failed", errno);
  if (fd.close() != 0) return give_up("close failed", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up("rename failed", errno);
  // The new name must be on the disk too, or a power cut could bring back the old file.
  if (!sync_dir()) {
    log_.warning("files: saved '" + path +
                 "' but could not flush the folder: " + errno_text(errno));
  }
  storage_written();
  return true;
}

bool DataFolder::remove(std::string_view name) {
  if (!check(name, "delete")) return false;
  const std::string path = file(name).string();
  if (!refusal_.empty()) {
    log_.error("files: not deleting '" + path + "': " + refusal_);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    // Already gone is what the caller wanted, so this counts as success and needs no flush.
    if (errno == ENOENT) return true;
    log_.error("files: cannot delete '" + path + "': " + errno_text(errno));
    return false;
  }
  sync_dir();
  storage_written();
  return true;
}

int DataFolder::remove_leftover_temporaries() {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir_.c_str()), ::closedir);
  if (!d) return 0;
  // Names are collected first and deleted after the walk, so the folder does not change while
  // readdir goes through it.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    // Five characters are the leading dot and ".tmp", so at least one must remain: ".save.tmp" has
    // nine and yields "save", which must itself be a valid name.
    if (name.size() <= 5 || name.front() != '.' || !name.ends_with(".tmp")) continue;
    if (!valid_name(name.substr(1, name.size() - 5))) continue;
    struct stat st {};
    // Links are not followed, so a link or folder with a matching name is left alone.
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    names.emplace_back(name);
  }
  int removed = 0;
  for (const std::string& name : names) removed += ::unlink((dir_ / name).c_str()) == 0 ? 1 : 0;
  if (removed > 0) {
    sync_dir();
    storage_written();
    log_.info("files: removed " + std::to_string(removed) +
              " temporary file(s) left by saves cut short in '" + dir_.string() + "'");
  }
  return removed;
}

}  // namespace ks
