// Settings files: the bytes are the data folder's settings.json, read through the real
// settings lookup for each key the game reads, and the value goes to the address opener
// (headless: nothing is launched). A bad file is logged and skipped, never a crash.
#include <cstdint>
#include <exception>
#include <string>

#include "engine/engine.h"
#include "platform/url.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = fuzz::scratch_dir();
  fuzz::write_file(dir / "settings.json", data, size);
  ks::EngineConfig config;
  config.data_dir = dir;
  ks::Engine engine(config);
  engine.log().echo = false;
  ks::attach_url_opener(engine, true);
  for (const char* key : {"forum_url", "video_url", ""}) {
    const std::string value = ks::setting(engine, key);
    (void)ks::open_url(engine, value);
  }
  return 0;
}
