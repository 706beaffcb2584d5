// Start of the keyboard scene: the time from making the engine (every backend attached) to
// the end of scene "1"'s first frame, split into the scene load and the first frame; first
// without drawing, then with the renderer drawing offscreen (1080 x 1920, Mesa llvmpipe
// when there is no GPU). A fresh data folder each run, so only the stock faces are loaded.
// Prints the medians over the runs.
//
//   build/release/bench/bench_scene_start [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/runner.h"
#include "game/register.h"
#include "navigation/scenes.h"

namespace {

struct Figures {
  double load_ms, frame_ms, total_ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures run(bool render, int runs) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ks_bench_start_" + std::to_string(render));
  std::vector<double> load, frame, total;
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove_all(dir);
    ks::RunOptions o;
    o.headless = true;
    o.data_dir = dir;
    o.scene = game::kKeyboardScene;
    o.fixed_dt = 1.0f / 60;
    o.render = render;
    const auto t0 = std::chrono::steady_clock::now();
    ks::Runner runner(o, game::register_components);
    const auto t1 = std::chrono::steady_clock::now();
    runner.step();
    const auto t2 = std::chrono::steady_clock::now();
    using Ms = std::chrono::duration<double, std::milli>;
    load.push_back(Ms(t1 - t0).count());
    frame.push_back(Ms(t2 - t1).count());
    total.push_back(Ms(t2 - t0).count());
  }
  std::filesystem::remove_all(dir);
  return {median(load), median(frame), median(total)};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 9);
  for (bool render : {false, true}) {
    const Figures f = run(render, runs);
    std::printf(
        "scene 1 start, %-10s median of %d: load %.1f ms  first frame %.1f ms  total %.1f ms\n",
        render ? "drawn:" : "no drawing:", runs, f.load_ms, f.frame_ms, f.total_ms);
  }
  return 0;
}
