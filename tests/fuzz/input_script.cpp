// Input scripts (--input FILE): the bytes are the script file, read and checked by the real
// loader; a script that passes is replayed into the input state of a scratch engine for its
// first frames. Bad scripts must end in InputScriptError, never in a crash.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/input_script.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::scratch_dir() / "input.json";
  fuzz::write_file(file, data, size);
  ks::Engine engine;
  engine.log().echo = false;
  try {
    auto script = std::make_unique<ks::ScriptedInput>(ks::ScriptedInput::load(file));
    // Taps land on any object that exists, at a point of the object's position.
    script->screen_point_of = [](ks::GameObject& o) -> std::optional<ks::Vec2> {
      return ks::Vec2{o.position().x, o.position().y};
    };
    const std::uint64_t frames = std::min<std::uint64_t>(script->last_frame() + 1, 200);
    auto& input = static_cast<ks::Input&>(engine.add_backend(std::make_unique<ks::Input>()));
    input.add_source(std::move(script));
    engine.scene().create_object("Start");
    for (std::uint64_t i = 0; i < frames; ++i) engine.run_frame(1.0f / 60.0f);
  } catch (const ks::InputScriptError&) {
  }
  return 0;
}
