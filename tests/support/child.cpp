/*
 * Forks a child that reports its steps as raw ints through a pipe, which the parent reads one by
 * one until the write end closes. Both ways of ending the child go through one waitpid, so it is
 * reaped once.
 */
#include "support/child.h"

#include <sys/wait.h>
#include <unistd.h>

namespace test {

Child::Child(const std::function<void(const Tell&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int out = fds[1];
    body([out](int value) {
      if (::write(out, &value, sizeof value) != sizeof value) ::_exit(125);
    });
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  read_fd_ = fds[0];
}

Child::~Child() {
  if (pid_ > 0) stop();
  if (read_fd_ >= 0) ::close(read_fd_);
}

bool Child::next(int& value) {
  return read_fd_ >= 0 && ::read(read_fd_, &value, sizeof value) == sizeof value;
}

int Child::stop(int sig) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  return wait();
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, 0);
  // Forgets the reaped pid, which the system may give to another process; a later stop() or the
  // destructor then sends no signal.
  pid_ = -1;
  return waited > 0 ? status : -1;
}

}  // namespace test
