/*
 * Uses up the free space of a file system by writing zeros to one file until a write comes up
 * short.
 */
#include "support/full_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace test {

void fill_up(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  static const char zeros[4096] = {};
  // Whole blocks go fast but can stop with less than 4096 bytes free; single bytes then take up
  // that rest.
  for (std::size_t block : {sizeof zeros, std::size_t{1}})
    while (::write(fd, zeros, block) == static_cast<ssize_t>(block)) {
    }
  ::close(fd);
}

}  // namespace test
