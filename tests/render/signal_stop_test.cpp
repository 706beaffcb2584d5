// A headless run without a frame limit stops cleanly on SIGINT or SIGTERM at the end of
// its frame, with the dump and the screenshot it was asked for. It draws, so it lives with
// the drawing tests (the GL driver's allocations are outside leak checking).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class SignalStop : public ::testing::Test {
 protected:
  test::TempDir tmp;
  const fs::path dir = tmp.path();
};

// A headless run without a frame limit, stopped by a signal once it has drawn a few frames.
TEST_F(SignalStop, StopsTheRunAfterTheFrameWithItsDumpAndScreenshot) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const fs::path frames = dir / ("frames" + std::to_string(sig));
    const fs::path dump = dir / ("out" + std::to_string(sig) + ".json");
    const fs::path shot = dir / ("out" + std::to_string(sig) + ".png");
    const std::string data_dir = dir.string(), frames_dir = frames.string(),
                      dump_file = dump.string(), shot_file = shot.string();
    test::Child run([&](const test::Child::Tell&) {
      execl(KS_KEYSWARM_BIN, KS_KEYSWARM_BIN, "--headless", "--data-dir", data_dir.c_str(),
            "--screen", "64x64", "--dump-every", "1", frames_dir.c_str(), "--dump",
            dump_file.c_str(), "--screenshot", shot_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    });
    ASSERT_TRUE(run.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(frames / "frame_3.json") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int status = run.stop(sig);
    ASSERT_NE(status, -1) << "not waited for";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(dump);
    const auto j = nlohmann::json::parse(in);
    EXPECT_GE(j["frame"].get<int>(), 3);
    // The final dump is of the last frame run: its periodic dump is the same frame.
    EXPECT_TRUE(fs::exists(frames / ("frame_" + std::to_string(j["frame"].get<int>()) + ".json")));
    EXPECT_GT(fs::file_size(shot), 0u);
  }
}

}  // namespace
