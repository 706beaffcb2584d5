// The preference store's file: the bytes are the store file in a data folder, opened as the
// game opens it at start-up, read whole, then read and written through the progress calls.
// A damaged file is moved aside and a fresh store started; the store never fails to open.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine/log.h"
#include "platform/prefs.h"
#include "progress/progress.h"
#include "support.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = fuzz::scratch_dir() / "data";
  fs::remove_all(dir);  // the last run's store, journal and damaged files moved aside
  fs::create_directories(dir);
  fuzz::write_file(ks::prefs_path(dir), data, size);
  ks::Log log;
  log.echo = false;
  auto store = ks::PrefStore::open(ks::prefs_path(dir), log);
  if (!store) std::abort();
  for (const auto& e : store->entries()) {
    if (e.type == ks::PrefStore::Type::integer)
      (void)store->get_int(e.key);
    else
      (void)store->get_string(e.key);
  }
  const std::string suffix = game::current_suffix(*store, log);
  (void)game::run_length(*store, suffix);
  (void)game::can_create_new_set(*store);
  (void)game::collect_key(*store, 3, suffix);
  (void)game::is_collected(*store, 3, suffix);
  return 0;
}
