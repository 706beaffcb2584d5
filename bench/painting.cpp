// The painting scene's costs, measured in the real scene "2" (headless; the segments are
// drawn offscreen so that their uploads reach the GPU), on the real face sizes: a standard
// key (256 x 256), the space bar (1664 x 256), the keyboard body (1216 x 480), and a
// 512 x 512 face beside them:
//  - the worst brush segment: the biggest brush the size slider gives (35 texels, the
//    slider's end) dragged in one frame from one corner of the face to the other (a
//    segment runs between two hits on the key, so none is longer: a flick across the
//    face with the view zoomed out), its stamps and its upload (the renderer's own timing
//    of that frame's texture uploads, base level and mip levels) timed apart, nothing else
//    of the frame; medians over every segment of every repetition;
//  - one commit: what it stalls the frame for (the history copy; the file is written by the
//    face's saver on its own thread), and the commit with its write waited for, in wall
//    time (the two flushes of the atomic replace are most of it) and in CPU time of all
//    threads apart; libpng's default encoder saving the 512 x 512 face in the same run;
//  - the peak resident memory of the scene with a full 21-entry history on the largest face
//    (the keyboard body, 1216 x 480), drawn and not drawn, printed first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/store/painted_face.h"
#include "app/runner.h"
#include "game/register.h"
#include "keyboard/keyboard_layout.h"
#include "libpng_save.h"
#include "navigation/scenes.h"
#include "painting/edited_face.h"
#include "painting/painter.h"
#include "painting/painting_screen.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "platform/render.h"

namespace {

using ks_bench::libpng_default;

struct Face {
  const char* name;
  int key;            // the key painted (its stock face gives the size)
  int side_override;  // > 0: a painted square face of this side put on the key instead
};
constexpr Face kFaces[] = {{"256x256", 30, 0},
                           {"1664x256", 77, 0},
                           {"1216x480", game::kBodyKeyNumber, 0},
                           {"512x512", 31, 512}};

// Scene "2" for one key on a fresh data folder, run until the face is loaded.
struct PaintingRun {
  std::filesystem::path dir;
  std::unique_ptr<ks::Runner> runner;
  // `small_screen`: frames of 270 x 480 (the segment's cost does not depend on the screen;
  // llvmpipe's frame does, and the segment runs need many frames).
  PaintingRun(int key, bool render, bool small_screen = false) {
    dir = std::filesystem::temp_directory_path() /
          ("ks_bench_paint_" + std::to_string(::getpid()) + "_" + std::to_string(key) +
           (render ? "_gl" : ""));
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
    o.scene = game::kPaintingScene;
    o.render = render;
    if (small_screen) {
      o.screen_w = 270;
      o.screen_h = 480;
    }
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
  game::EditedFace& edited() { return *engine().scene().find_component<game::EditedFace>(); }
  ks::Texture& face() { return *edited().working_face; }
  // Puts a painted face on the key (as a stored face of that size would).
  void use_face(const ks::TexturePtr& t) {
    edited().working_face = t;
    edited().object().get<ks::MeshRenderer>()->mat().main_texture = t;
    t->upload();
    runner->step();
  }
};

// The brush's size in texels at the size slider's end (its value times 35).
constexpr int kBiggestBrush = 35;
// A swipe from one corner to the other: dist / 3.5 + 1 stamps of 35 texels.
constexpr ks::Vec2 kFrom{0.0f, 0.0f}, kTo{1.0f, 1.0f};
int swipe_stamps(const ks::Texture& t) {
  const float d = std::hypot((kTo.x - kFrom.x) * static_cast<float>(t.width()),
                             (kTo.y - kFrom.y) * static_cast<float>(t.height()));
  return static_cast<int>(d / (static_cast<float>(kBiggestBrush) * 0.1f)) + 1;
}

void run_segment(PaintingRun& r, bool back) {
  game::Painter& p = r.painter();
  const int n = swipe_stamps(r.face());
  const ks::Vec2 a = back ? kTo : kFrom, b = back ? kFrom : kTo;
  // Each segment gets a number newer than the last, so its routine ends at the next step.
  ++p.segments_started;
  p.is_stroking = true;
  p.start_routine(p.stamp_segment(n, a, (b - a) / static_cast<float>(n), p.segments_started,
                                  r.edited().working_face));
}

// One run per face and kind, made at its first use and kept for every repetition (a run
// loads the scene and builds the whole-keyboard view).
std::map<std::string, std::unique_ptr<PaintingRun>> g_runs;
PaintingRun& run_of(const Face& f, bool render) {
  auto& r = g_runs[std::string(f.name) + (render ? " drawn" : "")];
  if (!r) {
    r = std::make_unique<PaintingRun>(f.key, render, render);
    if (f.side_override > 0)
      r->use_face(ks_test::painted_face(f.side_override, f.side_override, 7));
    r->painter().brush_size = kBiggestBrush;
    if (render) {
      run_segment(*r, true);  // the first partial change sends the whole mip chain once
      r->runner->step();
    }
  }
  return *r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Every segment's stamps, upload and their sum (ms), over all repetitions of a face.
struct Samples {
  std::vector<double> stamps, upload, sum;
};
std::map<std::string, Samples> g_segments;

// The segment's stamps (timed here) plus the upload of the frame that follows (timed by the
// renderer), as one manual time per iteration.
void BM_segment(benchmark::State& state, const Face& f) {
  PaintingRun* r = &run_of(f, true);
  ks::Renderer& gl = *r->engine().backend<ks::Renderer>();
  Samples& samples = g_segments[f.name];
  bool back = false;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run_segment(*r, back);
    const auto t1 = std::chrono::steady_clock::now();
    r->runner->step();
    back = !back;
    const double s = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double u = gl.stats().upload_ms;
    samples.stamps.push_back(s);
    samples.upload.push_back(u);
    samples.sum.push_back(s + u);
    state.SetIterationTime((s + u) / 1000.0);
  }
  state.counters["stamps"] = swipe_stamps(r->face());
}

std::map<std::string, std::size_t> g_bytes;

// What a commit stalls the frame for: the history copy and handing the face to the saver.
// Its write is waited for outside the timing, so each commit finds the saver idle, as a
// commit after a stroke does.
void BM_commit(benchmark::State& state, const Face& f) {
  PaintingRun* r = &run_of(f, false);
  game::Painter& p = r->painter();
  for (auto _ : state) {
    p.commit_face();
    state.PauseTiming();
    r->edited().wait_for_saves();
    state.ResumeTiming();
  }
}

// The whole commit with its write: wall time (the encode and the two flushes) and the CPU
// time of every thread of the process (the saver's included).
void BM_commit_write(benchmark::State& state, const Face& f) {
  PaintingRun* r = &run_of(f, false);
  game::Painter& p = r->painter();
  for (auto _ : state) {
    p.commit_face();
    r->edited().wait_for_saves();
  }
  g_bytes[f.name] = std::filesystem::file_size(r->dir / r->edited().image_name);
}

void BM_libpng_save(benchmark::State& state) {
  PaintingRun* r = &run_of(kFaces[3], false);
  ks::DataFolder& folder = ks::persistence(r->engine()).folder();
  const ks::Texture& face = r->face();
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = libpng_default(face);
    folder.write_atomic("libpng", bytes);
    size = bytes.size();
  }
  g_bytes["libpng"] = size;
}

struct Figures {
  double real = -1, cpu = -1;
  std::map<std::string, double> counters;
};

class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Figures> med;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.aggregate_name == "median") {
        Figures& f = med[r.run_name.function_name];
        f.real = r.GetAdjustedRealTime();
        f.cpu = r.GetAdjustedCPUTime();
        for (const auto& [k, v] : r.counters) f.counters[k] = v.value;
      }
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
  double peak[2] = {-1, -1};
  for (bool render : {false, true}) {
    PaintingRun r(game::kBodyKeyNumber, render);
    const double before = peak_rss_mb();
    for (int i = 0; i < 25; ++i) {
      r.painter().commit_face();
      r.runner->step();
    }
    peak[render ? 1 : 0] = peak_rss_mb();
    std::printf(
        "  %s: history of %zu entries on a %d x %d face: peak resident memory %.1f MB "
        "(%.1f MB before the commits)\n",
        render ? "drawn offscreen (Mesa llvmpipe)" : "not drawn", r.painter().history.size(),
        r.face().width(), r.face().height(), peak[render ? 1 : 0], before);
  }
  for (const Face& f : kFaces) {
    benchmark::RegisterBenchmark((std::string("BM_segment/") + f.name).c_str(), BM_segment, f)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_commit/") + f.name).c_str(), BM_commit, f)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("BM_commit_write/") + f.name).c_str(),
                                 BM_commit_write, f)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("BM_libpng_save/512x512", BM_libpng_save)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  g_runs.clear();

  auto get = [&](const std::string& n) {
    auto it = reporter.med.find(n);
    return it == reporter.med.end() ? Figures{} : it->second;
  };
  std::printf(
      "\nPainting, %d-texel brush, one swipe from corner to corner per segment (medians of "
      "every segment; the segment's median is that of stamps + upload):\n",
      kBiggestBrush);
  std::printf("  %-9s %7s %9s %11s %10s %10s %13s %12s %12s %8s\n", "face", "stamps", "segments",
              "segment ms", "stamps ms", "upload ms", "commit stall", "+write wall", "+write cpu",
              "bytes");
  for (const Face& f : kFaces) {
    Figures s = get(std::string("BM_segment/") + f.name);
    const Figures c = get(std::string("BM_commit/") + f.name);
    const Figures w = get(std::string("BM_commit_write/") + f.name);
    const Samples& seg = g_segments[f.name];
    std::printf("  %-9s %7.0f %9zu %11.3f %10.3f %10.3f %13.3f %12.3f %12.3f %8zu\n", f.name,
                s.counters["stamps"], seg.sum.size(), median(seg.sum), median(seg.stamps),
                median(seg.upload), c.real, w.real, w.cpu, g_bytes[f.name]);
  }
  const double body_segment = median(g_segments["1216x480"].sum);
  const Figures body_commit = get("BM_commit/1216x480");
  const Figures sq = get("BM_commit_write/512x512"), png = get("BM_libpng_save/512x512");
  std::printf("Goals, side by side in this run:\n");
  std::printf("  worst segment with its upload on the body's face: %.3f ms (goal <= 0.5 ms)\n",
              body_segment);
  std::printf(
      "  a commit's main-thread stall on the body's face: %.3f ms wall, %.3f ms CPU "
      "(goal <= 2 ms)\n",
      body_commit.real, body_commit.cpu);
  std::printf(
      "  peak resident memory, full history on the body's face: %.1f MB drawn (goal "
      "<= 120 MB), %.1f MB not drawn\n",
      peak[1], peak[0]);
  std::printf(
      "  512 x 512 commit %.3f ms against libpng's default save %.3f ms: ratio %.3f "
      "(goal <= 0.25); bytes ours %zu, libpng %zu\n",
      sq.real, png.real, png.real > 0 ? sq.real / png.real : -1.0, g_bytes["512x512"],
      g_bytes["libpng"]);
  benchmark::Shutdown();
  return 0;
}
