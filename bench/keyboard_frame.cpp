// CPU time per frame of the keyboard scene during the swarm: 83 free keys under the pull
// bursts, the colour cycle, the camera follow and physics; first without drawing, then with
// the renderer drawing every frame offscreen (1080 x 1920, Mesa llvmpipe when there is no
// GPU). Prints the median and the 99th percentile.
//
//   build/release/bench/bench_keyboard_frame [frames]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "game/register.h"
#include "platform/input.h"
#include "platform/runner.h"
#include "platform/widgets.h"
#include "run/touch_ctrl.h"

namespace {

struct Figures {
  double median_ms, p99_ms;
};

Figures run(bool render, int frames) {
  const auto dir = std::filesystem::temp_directory_path() / ("ks_bench_" + std::to_string(render));
  std::filesystem::remove_all(dir);
  ks::RunOptions o;
  o.headless = true;
  o.data_dir = dir;
  o.scene = "1";
  o.fixed_dt = 1.0f / 60;
  o.seed = 3;
  o.render = render;
  ks::Runner runner(o, game::register_components);
  runner.engine().log().echo = false;
  auto& tc = *runner.engine().scene().find_component<game::Touch_Ctrl>();
  while (!tc.can_wait_first_touch) runner.step();
  tc.Start_Btn();
  while (!tc.can_keys_mag) runner.step();
  runner.step(120);  // let the swarm form

  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    runner.step();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::filesystem::remove_all(dir);
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  // At least one frame: the figures index the sorted times.
  const int frames = std::max(1, argc > 1 ? std::atoi(argv[1]) : 600);
  const Figures logic = run(false, frames);
  std::printf("keyboard scene, swarm, no drawing:  median %.3f ms  p99 %.3f ms per frame\n",
              logic.median_ms, logic.p99_ms);
  const Figures drawn = run(true, frames);
  std::printf("keyboard scene, swarm, drawn:       median %.3f ms  p99 %.3f ms per frame\n",
              drawn.median_ms, drawn.p99_ms);
  return 0;
}
