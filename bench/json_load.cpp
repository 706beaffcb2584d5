// Loading large JSON files from outside: input scripts of 50,000, 100,000 and 200,000
// events (ScriptedInput::load), a scene of 200,000 plain objects read as JSON (parse_json),
// and scenes of 50,000 and 100,000 objects (the most a scene may make) loaded whole into a
// fresh engine (Engine::load_scene_now). Loads must grow linearly with the size. Prints the
// median of the runs for each.
//
//   build/release/bench/bench_json_load [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input_script.h"
#include "engine/json_file.h"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return median(ms);
}

// Taps and drags of one finger, one event per frame.
std::string script_text(int events) {
  std::string s = "[";
  for (int i = 0; i < events; ++i) {
    static const char* types[] = {"began", "moved", "ended"};
    s += (i ? ",\n" : "") + std::string(R"({"frame": )") + std::to_string(i + 1) +
         R"(, "type": ")" + types[i % 3] + R"(", "finger": 0, "x": )" + std::to_string(i % 500) +
         R"(, "y": )" + std::to_string(i % 900) + "}";
  }
  return s + "]";
}

std::string scene_text(int objects) {
  std::string s = R"({"objects": [)";
  for (int i = 0; i < objects; ++i)
    s += (i ? ",\n" : "") + std::string(R"({"name": "o)") + std::to_string(i) +
         R"(", "position": [1, 2, 3]})";
  return s + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);
  const fs::path dir = fs::temp_directory_path() / "ks_bench_json_load";
  fs::remove_all(dir);
  fs::create_directories(dir / "scenes");
  for (int events : {50000, 100000, 200000}) {
    const fs::path file = dir / ("script_" + std::to_string(events) + ".json");
    std::ofstream(file) << script_text(events);
    const double ms = median_ms(runs, [&] { (void)ks::ScriptedInput::load(file); });
    std::printf("input script, %6d events (%5.1f MB): %8.1f ms\n", events,
                static_cast<double>(fs::file_size(file)) / 1e6, ms);
  }
  const std::string text = scene_text(200000);
  const double parse_ms = median_ms(runs, [&] { (void)ks::parse_json(text); });
  std::printf("scene, 200000 objects (%5.1f MB), parse_json: %8.1f ms\n",
              static_cast<double>(text.size()) / 1e6, parse_ms);
  for (int objects : {50000, 100000}) {
    std::ofstream(dir / "scenes" / "big.json") << scene_text(objects);
    const double load_ms = median_ms(runs, [&] {
      ks::EngineConfig config;
      config.assets_dir = dir;
      ks::Engine engine(config);
      engine.log().echo = false;
      engine.load_scene_now("big");
    });
    std::printf("scene, %6d objects, whole load:          %8.1f ms\n", objects, load_ms);
  }
  fs::remove_all(dir);
}
