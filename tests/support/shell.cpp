/*
 * Drains a command's output through a pipe, then reaps the process.
 */
#include "support/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace test {

CommandResult shell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  // pclose gives a wait status, not the exit code; a shell killed by a signal yields -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace test
