// The painting scene's costs, measured in the real scene "2" (headless, drawn offscreen so
// that uploads reach the GPU):
//  - the worst brush segment: a fast swipe across a 512 x 512 face with a 35-texel brush
//    (about 150 stamps), the stamps alone and with the frame that uploads them, against
//    the same frame without a painted segment;
//  - one commit (history copy + key image save) on that face, against libpng's default
//    encoder saving the same face in the same run;
//  - the peak resident memory of the scene with a full 21-entry history on the largest face
//    (the keyboard body, 1216 x 480), printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "../tests/store/painted_face.h"
#include "game/register.h"
#include "libpng_save.h"
#include "painting/painter.h"
#include "painting/painter_ui.h"
#include "painting/tex2d_lib.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "platform/runner.h"

namespace {

constexpr int kSide = 512;

using ks_bench::libpng_default;

// Scene "2" for one key on a fresh data folder, run until the face is loaded.
struct PaintingRun {
  std::filesystem::path dir;
  std::unique_ptr<ks::Runner> runner;
  PaintingRun(int key, bool render) {
    dir = std::filesystem::temp_directory_path() /
          ("ks_bench_paint_" + std::to_string(::getpid()) + "_" + std::to_string(key));
    std::filesystem::create_directories(dir);
    {
      ks::Log log;
      auto store = ks::PrefStore::open(ks::prefs_path(dir), log);
      store->set_int("now_key_num", key);
      store->set_int(std::to_string(key), 1);
    }
    ks::RunOptions o;
    o.headless = true;
    o.data_dir = dir;
    o.scene = "2";
    o.render = render;
    runner = std::make_unique<ks::Runner>(o, game::register_components);
    runner->engine().log().echo = false;
    runner->step(100);  // the face and the whole-keyboard view
  }
  ~PaintingRun() {
    runner.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ks::Engine& engine() { return runner->engine(); }
  game::Painter& painter() { return *engine().scene().find_component<game::Painter>(); }
  game::Tex2D_Lib& lib() { return *engine().scene().find_component<game::Tex2D_Lib>(); }
  // Puts a painted 512 x 512 face on the key (as a stored face of that size would).
  void use_face(const ks::TexturePtr& t) {
    lib().map_tex_2d = t;
    lib().object().get<ks::MeshRenderer>()->mat().main_texture = t;
    t->upload();
    runner->step();
  }
};

// A swipe from one corner region to the other: dist / 3.5 + 1 stamps.
constexpr ks::Vec2 kFrom{0.08f, 0.2f}, kTo{0.92f, 0.85f};
int swipe_stamps() {
  const float d = std::hypot((kTo.x - kFrom.x) * kSide, (kTo.y - kFrom.y) * kSide);
  return static_cast<int>(d / 3.5f) + 1;
}

void run_segment(PaintingRun& r, bool back) {
  game::Painter& p = r.painter();
  const int n = swipe_stamps();
  const ks::Vec2 a = back ? kTo : kFrom, b = back ? kFrom : kTo;
  // Each segment gets a number newer than the last, so its routine ends at the next step.
  ++p.is_drawing_key_check_num;
  p.is_drawing_key = true;
  p.start_routine(p.Inset_Draw_Action(n, a, (b - a) / static_cast<float>(n),
                                      p.is_drawing_key_check_num, r.lib().map_tex_2d));
}

struct Bench {
  std::unique_ptr<PaintingRun> run;  // not drawn: the stamps and the commit alone
  std::unique_ptr<PaintingRun> gl;   // drawn offscreen: the frames that upload
  std::map<std::string, std::size_t> bytes;
};

void BM_segment_stamps(benchmark::State& state, Bench& b) {
  PaintingRun& r = *b.run;
  r.painter().cube_sizeInPourcent = 35;
  bool back = false;
  for (auto _ : state) {
    run_segment(r, back);
    back = !back;
    state.PauseTiming();
    r.runner->step();  // the upload and the routine's end, outside the timing
    state.ResumeTiming();
  }
  state.counters["stamps"] = swipe_stamps();
}

void BM_segment_and_frame(benchmark::State& state, Bench& b) {
  PaintingRun& r = *b.gl;
  r.painter().cube_sizeInPourcent = 35;
  bool back = false;
  for (auto _ : state) {
    run_segment(r, back);
    back = !back;
    r.runner->step();
  }
}

void BM_frame_only(benchmark::State& state, Bench& b) {
  for (auto _ : state) b.gl->runner->step();
}

void BM_commit(benchmark::State& state, Bench& b) {
  game::Painter& p = b.run->painter();
  for (auto _ : state) p.Finish_Draw_Action();
  b.bytes["ours"] = std::filesystem::file_size(b.run->dir / "30");
}

void BM_libpng_save(benchmark::State& state, Bench& b) {
  ks::DataFolder& folder = ks::persistence(b.run->engine()).folder();
  const ks::Texture& face = *b.run->lib().map_tex_2d;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = libpng_default(face);
    folder.write_atomic("libpng", bytes);
    size = bytes.size();
  }
  b.bytes["libpng"] = size;
}

class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.aggregate_name == "median")
        ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

// Peak resident memory of this process in MB (VmHWM).
double peak_rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory first, before anything else has raised the peak: the body (the largest face)
  // with 21 history entries, not drawn, then drawn offscreen.
  for (bool render : {false, true}) {
    PaintingRun r(83, render);
    const double before = peak_rss_mb();
    for (int i = 0; i < 25; ++i) {
      r.painter().Finish_Draw_Action();
      r.runner->step();
    }
    std::printf(
        "  %s: history of %zu entries on a %d x %d face: peak resident memory %.1f MB "
        "(%.1f MB before the commits; goal <= 120 MB)\n",
        render ? "drawn offscreen (Mesa llvmpipe)" : "not drawn", r.painter().tex_temp_list.size(),
        r.lib().map_tex_2d->width(), r.lib().map_tex_2d->height(), peak_rss_mb(), before);
  }
  Bench b;
  b.run = std::make_unique<PaintingRun>(30, false);
  b.run->use_face(ks_test::painted_face(kSide, kSide, 7));
  b.gl = std::make_unique<PaintingRun>(31, true);
  b.gl->use_face(ks_test::painted_face(kSide, kSide, 7));
  using Fn = void (*)(benchmark::State&, Bench&);
  const std::pair<const char*, Fn> framed[] = {{"BM_segment_stamps", BM_segment_stamps},
                                               {"BM_segment_and_frame", BM_segment_and_frame},
                                               {"BM_frame_only", BM_frame_only}};
  for (const auto& [name, fn] : framed)
    benchmark::RegisterBenchmark(name, fn, std::ref(b))
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_commit", BM_commit, std::ref(b))
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_libpng_save", BM_libpng_save, std::ref(b))
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  b.run.reset();
  b.gl.reset();

  auto med = [&](const std::string& n) {
    auto it = reporter.ms.find(n);
    return it == reporter.ms.end() ? -1.0 : it->second;
  };
  std::printf("\nPainting, 512 x 512 face, 35-texel brush, %d stamps per swipe:\n", swipe_stamps());
  std::printf("  segment (stamps + upload request): %.3f ms median (goal <= 1 ms)\n",
              med("BM_segment_stamps"));
  std::printf("  segment + its frame: %.3f ms, frame alone: %.3f ms, the segment adds %.3f ms\n",
              med("BM_segment_and_frame"), med("BM_frame_only"),
              med("BM_segment_and_frame") - med("BM_frame_only"));
  std::printf(
      "  commit (history copy + save): %.3f ms, libpng default save: %.3f ms, ratio %.3f "
      "(goal <= 0.25)\n",
      med("BM_commit"), med("BM_libpng_save"), med("BM_commit") / med("BM_libpng_save"));
  std::printf("  file bytes: ours %zu, libpng %zu\n", b.bytes["ours"], b.bytes["libpng"]);

  benchmark::Shutdown();
  return 0;
}
