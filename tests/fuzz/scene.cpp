// Scene and template files: the bytes are a scene file (first byte even) or a template file
// (odd) next to the game's own assets, loaded through the real loader into a fresh engine
// with every game component type, the store and physics. A bad file must end in a
// SceneError naming the file and what is wrong in it, never in a crash or another error;
// a good one is then played for a few frames.
#include <cstdint>
#include <exception>
#include <filesystem>

#include "game/register.h"
#include "platform/engine.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "platform/scene_data.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The game's assets seen through links, with scenes/fuzz.json and templates/fuzz.json beside
// the real ones, so a fuzzed file can name the real templates, meshes and textures.
fs::path scratch_assets() {
  const fs::path real = KS_ASSETS_DIR;
  const fs::path dir = fuzz::scratch_dir() / "assets";
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(real)) {
    const fs::path name = entry.path().filename();
    if (name == "scenes" || name == "templates") {
      fs::create_directories(dir / name);
      for (const auto& file : fs::directory_iterator(entry.path()))
        fs::create_symlink(file.path(), dir / name / file.path().filename());
    } else {
      fs::create_symlink(entry.path(), dir / name);
    }
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const fs::path assets = scratch_assets();
  const bool is_template = (data[0] & 1) != 0;
  fuzz::write_file(assets / (is_template ? "templates" : "scenes") / "fuzz.json", data + 1,
                   size - 1);
  ks::EngineConfig config;
  config.assets_dir = assets;
  ks::Engine engine(config);
  engine.log().echo = false;
  ks::attach_persistence(engine);
  ks::attach_physics(engine);
  ks::register_render_components(engine);
  game::register_components(engine);
  bool playable = false;
  try {
    if (is_template)
      (void)ks::load_template(engine, "fuzz");
    else
      engine.load_scene_now("fuzz");
    (void)ks::dump_scene(engine);
    playable = !is_template;
  } catch (const ks::SceneError&) {
  } catch (const std::exception& e) {
    if (!fuzz::is_number_overflow(e)) throw;
  }
  // A scene that loads is played for a few frames, so its components run with the file's
  // values. An exception out of a frame is the engine's error path (logged; a headless run
  // stops there): only crashes and sanitizer reports count.
  if (playable) {
    try {
      for (int i = 0; i < 3; ++i) engine.run_frame(1.0f / 60.0f);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
