// A fresh, empty folder for one test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ks_test {

class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    // The process id keeps parallel test processes apart. create_directory returns false for a
    // folder that already exists, so n rises until a name is new.
    for (int n = 0;; ++n) {
      path_ = std::filesystem::temp_directory_path() /
              ("ks_test_" + std::to_string(::getpid()) + "_" + std::to_string(n));
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other is still in use.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ks_test
