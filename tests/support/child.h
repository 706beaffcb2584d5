// A forked child process that a test stops with a signal (SIGKILL: a kill at a chosen
// moment), and a pipe through which the child tells each step it has finished, so a test
// can kill it after a number of steps however slow the machine is. A child still running
// when its Child goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>

namespace test {

class Child {
 public:
  // Tells the parent that a step is done, with a value (a counter, say).
  using Tell = std::function<void(int value)>;
  // Forks; the child runs body(tell) and ends with _exit(0) should it return (125: the pipe
  // broke). started() is false when the fork or the pipe failed.
  explicit Child(const std::function<void(const Tell&)>& body);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next value the child told; false once the child has ended and all were read.
  bool next(int& value);
  // Sends `sig`, waits for the child and returns its wait status (-1: it could not be waited
  // for). Values told before it ended can still be read with next().
  int stop(int sig = SIGKILL);
  // Waits for the child to end by itself and returns its wait status (-1 as above).
  int wait();

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

}  // namespace test
