// Time per frame of the keyboard scene during the swarm: 83 free keys under the pull
// bursts, the colour cycle, the camera follow and physics; first without drawing, then with
// the null renderer (each frame's draw list built from the scene, nothing drawn), then with
// the renderer drawing every frame offscreen (1080 x 1920, Mesa llvmpipe when there is no
// GPU). Prints the median and the 99th percentile of the wall time and of the CPU time (of
// the whole process: the renderer's worker threads count too).
//
//   build/release/bench/bench_keyboard_frame [frames [WxH]]   (the screen, default 1080x1920)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "app/runner.h"
#include "backends/null/null_renderer.h"
#include "engine/input.h"
#include "game/register.h"
#include "navigation/scenes.h"
#include "platform/widgets.h"
#include "run/run_controller.h"

namespace {

struct Figures {
  double wall_median_ms, wall_p99_ms, cpu_median_ms, cpu_p99_ms;
};

double cpu_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

enum class Drawing { none, list_only, drawn };

Figures run(Drawing drawing, int frames, int w, int h) {
  const bool render = drawing == Drawing::drawn;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ks_bench_" + std::to_string(static_cast<int>(drawing)));
  std::filesystem::remove_all(dir);
  ks::RunOptions o;
  o.headless = true;
  o.data_dir = dir;
  o.scene = game::kKeyboardScene;
  o.fixed_dt = 1.0f / 60;
  o.seed = 3;
  o.render = render;
  o.screen_w = w;
  o.screen_h = h;
  ks::Runner runner(o, game::register_components);
  runner.engine().log().echo = false;
  if (drawing == Drawing::list_only)
    runner.engine().add_backend(std::make_unique<ks::NullRenderer>(runner.engine()));
  auto& tc = *runner.engine().scene().find_component<game::RunController>();
  while (!tc.state().start_armed) runner.step();
  tc.press_start();
  while (!tc.state().keys_swarm) runner.step();
  runner.step(120);  // let the swarm form

  std::vector<double> wall, cpu;
  wall.reserve(static_cast<std::size_t>(frames));
  cpu.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now_ms();
    runner.step();
    cpu.push_back(cpu_now_ms() - c0);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::filesystem::remove_all(dir);
  return {percentile(wall, 0.5), percentile(wall, 0.99), percentile(cpu, 0.5),
          percentile(cpu, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  // At least one frame: the figures index the sorted times.
  const int frames = std::max(1, argc > 1 ? std::atoi(argv[1]) : 600);
  int w = 1080, h = 1920;
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &w, &h) != 2) {
    std::fprintf(stderr, "bench_keyboard_frame: the screen is WxH, not %s\n", argv[2]);
    return 2;
  }
  for (Drawing d : {Drawing::none, Drawing::list_only, Drawing::drawn}) {
    const Figures f = run(d, frames, w, h);
    std::printf(
        "keyboard scene, swarm, %-11s wall median %.3f ms  p99 %.3f ms;  CPU median %.3f ms  "
        "p99 %.3f ms per frame\n",
        d == Drawing::drawn       ? "drawn:"
        : d == Drawing::list_only ? "list only:"
                                  : "no drawing:",
        f.wall_median_ms, f.wall_p99_ms, f.cpu_median_ms, f.cpu_p99_ms);
  }
  return 0;
}
