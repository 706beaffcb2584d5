// A whole 93-step run of the keyboard scene played by the self-player, headless and without
// drawing: game seconds per wall-clock second over the whole run (start-up, intro, 93
// rolls, the keys' return and the choice), and the CPU time of one frame while the player
// is judging with hearts and a bird in flight (median and 99th percentile).
//
//   build/release/bench/bench_autoplay_run [seed]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/runner.h"
#include "game/autoplay.h"
#include "game/register.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "platform/persistence.h"
#include "run/run_controller.h"

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5;
  // A folder of its own, so runs side by side (two builds, two people) keep their stores.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ks_bench_autoplay_run." + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    ks::Log log;
    log.echo = false;
    ks::PrefStore::open(ks::prefs_path(dir), log)->set_int("now_collecting_key_num", 83);
  }
  ks::RunOptions o;
  o.headless = true;
  o.data_dir = dir;
  o.scene = game::kKeyboardScene;
  o.fixed_dt = 1.0f / 60;
  o.seed = seed;
  o.autoplay = true;
  const auto wall0 = std::chrono::steady_clock::now();
  ks::Runner runner(o, game::register_components, game::make_autoplay);
  ks::Engine& engine = runner.engine();
  engine.log().echo = false;
  auto& tc = *engine.scene().find_component<game::RunController>();
  auto& hearts = *engine.scene().find_component<game::BirdsAndHearts>();
  const auto frames0 = std::chrono::steady_clock::now();
  const double cpu0 = thread_cpu_ms();
  runner.step();  // the run controller reads the run's length at its start
  const int steps = tc.state().steps_left;

  std::vector<double> judging_ms;
  long frames = 1;
  // Until the choice is made and the mask panel starts to close over the screen.
  while (!(tc.guide_text->active_self() && tc.mask_panel_trans->active_self())) {
    const bool judging = tc.state().judging_started && tc.state().steps_left > 0 &&
                         hearts.hearts_left > 0 && static_cast<bool>(hearts.bird_body);
    const double c0 = thread_cpu_ms();
    runner.step();
    if (judging) judging_ms.push_back(thread_cpu_ms() - c0);
    if (++frames > 100000) {
      std::fprintf(stderr, "the run did not end\n");
      return 1;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double>(end - wall0).count();
  const double frames_wall = std::chrono::duration<double>(end - frames0).count();
  const double frames_cpu = (thread_cpu_ms() - cpu0) / 1e3;
  const double game = engine.game_time();
  std::sort(judging_ms.begin(), judging_ms.end());
  const auto at = [&](double q) {
    return judging_ms.empty()
               ? 0.0
               : judging_ms[std::min(
                     judging_ms.size() - 1,
                     static_cast<std::size_t>(q * static_cast<double>(judging_ms.size())))];
  };
  std::printf("autoplay run of %d steps (%d rolls), %ld frames, %.1f game s\n", steps,
              tc.state().rolls, frames, game);
  std::printf("  whole run with loading: %.3f wall s = %.0fx real time\n", wall, game / wall);
  std::printf("  frames only:            %.3f wall s = %.0fx real time (%.3f CPU s = %.0fx)\n",
              frames_wall, game / frames_wall, frames_cpu, game / frames_cpu);
  std::printf("judging frames with hearts and a bird (%zu): CPU median %.3f ms  p99 %.3f ms\n",
              judging_ms.size(), at(0.5), at(0.99));
  std::filesystem::remove_all(dir);
  return 0;
}
