// Runs a shell command for tests that drive the binaries: its exit status and its output
// (standard output and error together).
#pragma once

#include <string>

namespace test {

struct CommandResult {
  int code;  // the exit status, or -1 when the command did not exit normally
  std::string out;
};

CommandResult shell(const std::string& command);

}  // namespace test
