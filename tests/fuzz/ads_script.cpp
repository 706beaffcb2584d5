// Ad network scripts (--ads FILE): the bytes are the script file, read through the real
// loader. A bad script is an AdScriptError naming the file and the entry, never a crash, a
// hang or a message that carries more than an excerpt of the file.
#include <cstdint>
#include <string>

#include "backends/sim_ads/sim_ads.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = fuzz::scratch_dir();
  const std::filesystem::path file = dir / "ads.json";
  fuzz::write_file(file, data, size);
  try {
    const ks::AdScript script = ks::AdScript::load(file);
    if (script.init_frames < 1) std::abort();
    for (const auto& l : script.loads)
      if (l.frames < 1) std::abort();
    for (const auto& s : script.shows)
      if (s.frames < 1) std::abort();
  } catch (const ks::AdScriptError& e) {
    if (std::string(e.what()).size() > 1000) std::abort();  // an excerpt, not the file
  }
  return 0;
}
