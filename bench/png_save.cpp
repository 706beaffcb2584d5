// Saving a painted 512 x 512 key face: our encoder against libpng at its default settings,
// in the same run, timed three ways: the encoding alone, the atomic write alone (its
// fsyncs) and both together, as a save does. Prints the medians and the ratios at the end;
// under --benchmark_repetitions=N the medians are over the N repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../tests/store/painted_face.h"
#include "engine/log.h"
#include "libpng_save.h"
#include "platform/files.h"
#include "platform/png.h"

namespace {

constexpr int kSide = 512;

using ks_bench::libpng_default;

// main owns the one fixture and hands every benchmark a reference to it, so it has to outlive the
// run. The save benchmarks leave their file sizes in sizes, where main picks them up for the
// ratios. log is declared before folder, so it is constructed first and destroyed last.
struct Fixture {
  ks::Log log;
  std::filesystem::path dir;
  std::unique_ptr<ks::DataFolder> folder;
  std::shared_ptr<ks::Texture> face = ks_test::painted_face(kSide, kSide, 7);
  std::map<std::string, std::size_t> sizes;
  Fixture() {
    log.echo = true;
    // The process id keeps two runs at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("ks_bench_png_" + std::to_string(::getpid()));
    folder = std::make_unique<ks::DataFolder>(dir, log);
  }
  ~Fixture() {
    // With an error_code, remove_all reports a file system failure instead of throwing; an
    // exception leaving a destructor would terminate the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_save_libpng_default(benchmark::State& state, Fixture& f) {
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = libpng_default(*f.face);
    // A failed write marks the run as an error, and Collecting drops such runs, so they never
    // enter a median.
    if (!f.folder->write_atomic("libpng", bytes)) state.SkipWithError("write failed");
    size = bytes.size();
  }
  f.sizes["libpng"] = size;
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_save_ours(benchmark::State& state, Fixture& f) {
  // Made outside the timed loop, so constructing the encoder is not part of the measurement. The
  // level comes from the registered Arg.
  ks::PngEncoder encoder(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = encoder.encode_kept(*f.face);
    if (!f.folder->write_atomic("ours", bytes)) state.SkipWithError("write failed");
    size = bytes.size();
  }
  // The key carries the level, "ours/6" for Arg(6), because main looks the sizes up per level.
  f.sizes["ours/" + std::to_string(state.range(0))] = size;
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_encode_only_libpng_default(benchmark::State& state, Fixture& f) {
  // The result is otherwise unused, so DoNotOptimize keeps the compiler from dropping the work.
  // The temporary buffer lives until the end of the full expression, so the pointer is still valid
  // in the call.
  for (auto _ : state) benchmark::DoNotOptimize(libpng_default(*f.face).data());
}

void BM_encode_only_ours(benchmark::State& state, Fixture& f) {
  ks::PngEncoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encode_kept(*f.face).data());
}

// The write of a save without its encoding: the file, its fsync and the rename's.
void BM_write_only(benchmark::State& state, Fixture& f) {
  // Encoded once ahead of the loop, which leaves only the write to be timed.
  const auto bytes = ks::encode_png(*f.face);
  for (auto _ : state)
    if (!f.folder->write_atomic("written", bytes)) state.SkipWithError("write failed");
}

// Keeps every run's time per iteration (one per repetition) while printing as usual; the
// aggregates that repetitions add (mean, median, stddev, cv) are only printed.
class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // Rebuilt from the function name and arguments alone, because the library's full name also
      // carries suffixes such as the minimum time. Arg(6) gives "BM_save_ours/6", the same key
      // main builds.
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      // The value is in the unit the benchmark was registered with; each one here uses
      // kMillisecond, so a new one must too for ms to hold milliseconds.
      ms[name].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool has(const std::string& name) const { return ms.count(name) != 0; }
  // The median over the repetitions of one benchmark.
  double median(const std::string& name) const {
    // at() throws for a name without runs, so callers ask has() first. Sorting works on a copy and
    // leaves the collected order alone.
    std::vector<double> v = ms.at(name);
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the middle two: 1, 2, 3 and 10 give 2.5. An odd count takes the
    // middle one.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  // Registered at run time rather than by macro, so that the local fixture can be passed along.
  // std::ref is needed because Fixture holds a unique_ptr and cannot be copied, and because the
  // sizes must land in this very object.
  benchmark::RegisterBenchmark("BM_save_libpng_default", BM_save_libpng_default, std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("BM_save_ours", BM_save_ours, std::ref(f))
      ->Arg(ks::PngEncoder::kDefaultLevel)
      ->Arg(1)
      ->Arg(6)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("BM_encode_only_libpng_default", BM_encode_only_libpng_default,
                               std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
  benchmark::RegisterBenchmark("BM_encode_only_ours", BM_encode_only_ours, std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
  benchmark::RegisterBenchmark("BM_write_only", BM_write_only, std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ours = "BM_save_ours/" + std::to_string(ks::PngEncoder::kDefaultLevel);
  const std::string libpng = "BM_save_libpng_default";
  const std::string enc_ours = "BM_encode_only_ours", enc_libpng = "BM_encode_only_libpng_default";
  std::printf("\n512 x 512 painted face, medians:\n");
  // A --benchmark_filter may have left some benchmarks out, so each block prints only when its
  // medians exist.
  if (reporter.has(enc_ours) && reporter.has(enc_libpng)) {
    const double t_ours = reporter.median(enc_ours), t_libpng = reporter.median(enc_libpng);
    std::printf("  encode only:  libpng default %.3f ms, ours (level %d) %.3f ms, ratio %.3f\n",
                t_libpng, ks::PngEncoder::kDefaultLevel, t_ours, t_ours / t_libpng);
  }
  if (reporter.has("BM_write_only"))
    std::printf("  atomic write only (fsyncs included): %.3f ms\n",
                reporter.median("BM_write_only"));
  if (reporter.has(ours) && reporter.has(libpng)) {
    const double t_ours = reporter.median(ours), t_libpng = reporter.median(libpng);
    const double s_ours = static_cast<double>(
                     f.sizes["ours/" + std::to_string(ks::PngEncoder::kDefaultLevel)]),
                 s_libpng = static_cast<double>(f.sizes["libpng"]);
    std::printf("  encode + atomic write: libpng default %.3f ms, ours (level %d) %.3f ms\n",
                t_libpng, ks::PngEncoder::kDefaultLevel, t_ours);
    std::printf("  time ratio ours/libpng: %.3f (goal <= 0.25)\n", t_ours / t_libpng);
    std::printf("  size ratio ours/libpng: %.3f (goal <= 1.02; %.0f against %.0f bytes)\n",
                s_ours / s_libpng, s_ours, s_libpng);
    for (int level : {1, 6}) {
      const std::string key = "BM_save_ours/" + std::to_string(level);
      if (!reporter.has(key)) continue;
      std::printf("  (level %d: time ratio %.3f, size ratio %.3f)\n", level,
                  reporter.median(key) / t_libpng,
                  static_cast<double>(f.sizes["ours/" + std::to_string(level)]) / s_libpng);
    }
  }
  ks::Texture back;
  // The order of the tests matters: the three-iterator std::equal does not know where the second
  // range ends, so the dimensions are compared before any pixel.
  const bool exact =
      ks::decode_png(ks::encode_png(*f.face), back, f.log, "benchmark face") &&
      back.width() == kSide && back.height() == kSide &&
      std::equal(back.pixels().begin(), back.pixels().end(), f.face->pixels().begin());
  std::printf("  our file decodes exactly: %s\n", exact ? "yes" : "NO");
  benchmark::Shutdown();
  return 0;
}
