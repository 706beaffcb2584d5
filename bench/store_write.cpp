// The preference store's durable writes on the real file system: one entry (as the save
// timestamp after each painted stroke), the group of the choice of a key (flag, counters and
// "now_key_num" in one transaction), and opening a store that holds a set's progress (the
// integrity check and the look at a write-ahead log left beside it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/log.h"
#include "platform/prefs.h"
#include "progress/progress.h"

namespace {

struct Folder {
  std::filesystem::path dir;
  ks::Log log;
  Folder() {
    log.echo = true;
    dir = std::filesystem::temp_directory_path() / ("ks_bench_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path file() const { return ks::prefs_path(dir); }
};

void OneEntry(benchmark::State& state) {
  Folder f;
  auto store = ks::PrefStore::open(f.file(), f.log);
  int i = 0;
  for (auto _ : state) {
    if (!store->set_string("count_back_time", std::to_string(++i))) state.SkipWithError("write");
  }
}
BENCHMARK(OneEntry)->Unit(benchmark::kMicrosecond);

void ChoiceOfAKey(benchmark::State& state) {
  Folder f;
  auto store = ks::PrefStore::open(f.file(), f.log);
  int n = 0, set = 0;
  for (auto _ : state) {
    if (n == game::kCollectableKeys) {
      n = 0;
      ++set;
    }
    game::collect_key(*store, n++, game::suffix_from_set_index(set));
  }
}
BENCHMARK(ChoiceOfAKey)->Unit(benchmark::kMicrosecond);

void OpenAStoreWithItsLog(benchmark::State& state) {
  Folder f;
  {
    auto store = ks::PrefStore::open(f.file(), f.log);
    for (int n = 0; n < game::kCollectableKeys; ++n) game::collect_key(*store, n, "");
  }
  for (auto _ : state) {
    auto store = ks::PrefStore::open(f.file(), f.log);
    benchmark::DoNotOptimize(store->get_int("already_collected_key_num"));
  }
}
BENCHMARK(OpenAStoreWithItsLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
