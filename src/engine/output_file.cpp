/*
 * Writes a file by filling a temporary neighbour and renaming it over the target, so a write that
 * fails midway leaves the old content in place. The target is checked before anything is created
 * and again just before the rename. Once the temporary file is open, failures go through one path
 * that closes and removes it before throwing.
 */
#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ks {

namespace {

// The phrases follow "it " or a path in the messages, so each begins with a verb.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// The problem with what is at `path` now, looked at without following a link.
std::string problem_at(const std::string& path) {
  // lstat describes a link itself, where stat would report the file it points to.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::string("cannot be looked at: ") + std::strerror(errno);
  }
  if (S_ISREG(st.st_mode)) return {};
  return kind_of(st.st_mode) + ", not a regular file";
}

}  // namespace

std::string output_path_problem(const std::filesystem::path& file) {
  return problem_at(file.string());
}

void write_output_file(const std::filesystem::path& file, std::string_view bytes) {
  const std::string path = file.string();
  const std::string tmp = path + ".tmp";
  auto fail = [&](const std::string& why) {
    throw OutputFileError("cannot write " + path + ": " + why);
  };
  if (const std::string p = problem_at(path); !p.empty()) fail("it " + p);

  int fd = -1;
  // The second attempt is only for the case where a stale temporary file was removed; if the name
  // is taken again, the write fails.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    // O_EXCL makes the open fail if anything has the name, even a dangling link.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    const int err = errno;
    if (err != EEXIST || attempt > 0) fail("cannot create " + tmp + ": " + std::strerror(err));
    // A FILE.tmp left by a write that was killed is ours to remove; anything else is not.
    if (const std::string p = problem_at(tmp); !p.empty()) fail(tmp + " " + p);
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
      fail("cannot remove the old " + tmp + ": " + std::strerror(errno));
  }
  auto give_up = [&](const std::string& why) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    fail(why);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as an I/O error, so the loop cannot spin without
    // progress.
    if (n <= 0) give_up(std::string("write failed: ") + std::strerror(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  const int rc = ::close(fd);
  // The descriptor is gone even if close failed, so give_up must not close it again.
  fd = -1;
  if (rc != 0) give_up(std::string("close failed: ") + std::strerror(errno));
  // The name is looked at again: what came there meanwhile is not replaced either.
  if (const std::string p = problem_at(path); !p.empty()) give_up("it " + p);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    give_up(std::string("rename failed: ") + std::strerror(errno));
}

}  // namespace ks
