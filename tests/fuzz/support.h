// What the harnesses share: a scratch folder for one fuzzing process, writing inputs into
// it, and the faults already known and fixed on their own. The folder is removed at exit;
// tools/fuzz.sh also runs each harness with a TMPDIR of its own and removes that afterwards,
// crash or not.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace fuzz {

inline const std::filesystem::path& scratch_dir();

inline void remove_scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "ks-fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return std::filesystem::path(templ);
  }();
  // Registered once the folder's path is made, so it runs before the path is destroyed.
  [[maybe_unused]] static const int removed_at_exit = std::atexit(remove_scratch_dir);
  return dir;
}

inline void write_file(const std::filesystem::path& file, const std::uint8_t* data,
                       std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

}  // namespace fuzz
