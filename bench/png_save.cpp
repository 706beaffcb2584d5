// Saving a painted 512 x 512 key face: encode + atomic write, our encoder against libpng at
// its default settings, in the same run. Prints the time ratio and the size ratio at the end.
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
#include "libpng_save.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/png.h"

namespace {

constexpr int kSide = 512;

using ks_bench::libpng_default;

struct Fixture {
  ks::Log log;
  std::filesystem::path dir;
  std::unique_ptr<ks::DataFolder> folder;
  std::shared_ptr<ks::Texture> face = ks_test::painted_face(kSide, kSide, 7);
  std::map<std::string, std::size_t> sizes;
  Fixture() {
    log.echo = true;
    dir = std::filesystem::temp_directory_path() / ("ks_bench_png_" + std::to_string(::getpid()));
    folder = std::make_unique<ks::DataFolder>(dir, log);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_save_libpng_default(benchmark::State& state, Fixture& f) {
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = libpng_default(*f.face);
    if (!f.folder->write_atomic("libpng", bytes)) state.SkipWithError("write failed");
    size = bytes.size();
  }
  f.sizes["libpng"] = size;
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_save_ours(benchmark::State& state, Fixture& f) {
  ks::PngEncoder encoder(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    const auto bytes = encoder.encode_kept(*f.face);
    if (!f.folder->write_atomic("ours", bytes)) state.SkipWithError("write failed");
    size = bytes.size();
  }
  f.sizes["ours/" + std::to_string(state.range(0))] = size;
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_encode_only_ours(benchmark::State& state, Fixture& f) {
  ks::PngEncoder encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encode_kept(*f.face).data());
}

// Keeps each benchmark's mean time per iteration while printing as usual.
class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      ms[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Fixture f;
  benchmark::RegisterBenchmark("BM_save_libpng_default", BM_save_libpng_default, std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("BM_save_ours", BM_save_ours, std::ref(f))
      ->Arg(ks::PngEncoder::kDefaultLevel)
      ->Arg(1)
      ->Arg(6)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark("BM_encode_only_ours", BM_encode_only_ours, std::ref(f))
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string ours = "BM_save_ours/" + std::to_string(ks::PngEncoder::kDefaultLevel);
  const std::string libpng = "BM_save_libpng_default";
  if (reporter.ms.count(ours) && reporter.ms.count(libpng)) {
    const double t_ours = reporter.ms[ours], t_libpng = reporter.ms[libpng];
    const double s_ours = static_cast<double>(
                     f.sizes["ours/" + std::to_string(ks::PngEncoder::kDefaultLevel)]),
                 s_libpng = static_cast<double>(f.sizes["libpng"]);
    std::printf("\n512 x 512 painted face, encode + atomic write:\n");
    std::printf("  libpng default: %.3f ms, %.0f bytes\n", t_libpng, s_libpng);
    std::printf("  ours (level %d): %.3f ms, %.0f bytes\n", ks::PngEncoder::kDefaultLevel, t_ours,
                s_ours);
    std::printf("  time ratio ours/libpng: %.3f (goal <= 0.25)\n", t_ours / t_libpng);
    std::printf("  size ratio ours/libpng: %.3f (goal <= 1.02)\n", s_ours / s_libpng);
    for (int level : {1, 6}) {
      const std::string key = "BM_save_ours/" + std::to_string(level);
      if (!reporter.ms.count(key)) continue;
      std::printf("  (level %d: time ratio %.3f, size ratio %.3f)\n", level,
                  reporter.ms[key] / t_libpng,
                  static_cast<double>(f.sizes["ours/" + std::to_string(level)]) / s_libpng);
    }
    ks::Texture back;
    const bool exact =
        ks::decode_png(ks::encode_png(*f.face), back, f.log, "benchmark face") &&
        back.width() == kSide && back.height() == kSide &&
        std::equal(back.pixels().begin(), back.pixels().end(), f.face->pixels().begin());
    std::printf("  our file decodes exactly: %s\n", exact ? "yes" : "NO");
  }
  benchmark::Shutdown();
  return 0;
}
