// Session records (--replay FILE): the bytes are the record, read and checked by the real
// loader, which must refuse a bad one with a ReplayError naming it, before anything is
// restored. A record that passes is played through the real runner (headless, a fresh data
// folder, every game component type) for at most 120 frames; its start state is restored
// into the folder, its touches and frame times drive the game. What a played record does
// to the game (a divergence, a fault of a component) ends in an exception, as it ends the
// binary with an error; only crashes, hangs and sanitizer reports count.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "app/replay.h"
#include "app/runner.h"
#include "game/register.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::scratch_dir() / "record.json";
  static const std::filesystem::path folder = fuzz::scratch_dir() / "data";
  fuzz::write_file(file, data, size);
  try {
    (void)ks::SessionReplay::load(file);
  } catch (const ks::ReplayError&) {
    return 0;
  }
  std::filesystem::remove_all(folder);
  ks::RunOptions options;
  options.headless = true;
  options.data_dir = folder;
  options.replay = file;
  options.frames = 120;
  try {
    ks::Runner runner(options, game::register_components);
    runner.engine().log().echo = false;
    (void)runner.run();
  } catch (const std::exception&) {
  }
  return 0;
}
