// Scene and template files: the bytes are a scene file (first byte even) or up to five
// template files (odd; fuzz, fuzz1 .. fuzz4, split at NUL bytes, so templates can place
// copies of each other) next to the game's own assets; the scene, or one that places the template,
// is loaded through the real loader into a fresh engine with every game component type, the store
// and physics. A bad file must end in a SceneError naming the file and what is wrong in it, never
// in a crash or another error; a good one is then played for a few frames.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/reflect.h"
#include "engine/scene_data.h"
#include "game/register.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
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

constexpr int kTemplates = 5;

std::string template_file(int i) {
  return i == 0 ? "fuzz.json" : "fuzz" + std::to_string(i) + ".json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const fs::path assets = scratch_assets();
  const fs::path scene = assets / "scenes" / "fuzz.json";
  if ((data[0] & 1) != 0) {
    // Template files, the first placed twice by a scene (the second copy renamed and moved).
    std::size_t at = 1;  // where the next file starts; past the end: no more files
    for (int i = 0; i < kTemplates; ++i) {
      const fs::path file = assets / "templates" / template_file(i);
      if (at > size) {
        fs::remove(file);
        continue;
      }
      const std::size_t cut =
          static_cast<std::size_t>(std::find(data + at, data + size, std::uint8_t{0}) - data);
      fuzz::write_file(file, data + at, cut - at);
      at = cut + 1;
    }
    const std::string placing =
        R"({"objects": [{"name": "First", "template": "fuzz"},)"
        R"( {"template": "fuzz", "name": "Second", "position": [1, 2, 3]}]})";
    fuzz::write_file(scene, reinterpret_cast<const std::uint8_t*>(placing.data()), placing.size());
  } else {
    // A scene file; no template of these names, so every input loads the same way.
    for (int i = 0; i < kTemplates; ++i) fs::remove(assets / "templates" / template_file(i));
    fuzz::write_file(scene, data + 1, size - 1);
  }
  ks::EngineConfig config;
  config.assets_dir = assets;
  ks::Engine engine(config);
  engine.log().echo = false;
  ks::attach_persistence(engine);
  ks::attach_physics(engine);
  ks::register_render_components(engine);
  game::register_components(engine);
  try {
    engine.load_scene_now("fuzz");
    (void)ks::dump_scene(engine);
  } catch (const ks::SceneError&) {
    return 0;
  }
  // The scene loaded: it is played for a few frames, so its components run with the file's
  // values. An exception out of a frame is the engine's error path (logged; a headless run
  // stops there): only crashes and sanitizer reports count.
  try {
    for (int i = 0; i < 3; ++i) engine.run_frame(1.0f / 60.0f);
  } catch (const std::exception&) {
  }
  return 0;
}
