// For tests of a full disk: fills the file system that holds a file.
#pragma once

#include <filesystem>

namespace test {

// Fills the file system of `file` to its last byte: zeros written until the disk refuses.
void fill_up(const std::filesystem::path& file);

}  // namespace test
