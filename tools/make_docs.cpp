// Renders the pictures in docs/ with the game's own renderer, headless:
//   docs/contact_sheet.png  - all 84 stock faces (keys 0..82 and the body's 83), each as it
//                             sits on its cap, numbered;
//   docs/keyboard_front.png - the whole keyboard from the front, built from the templates
//                             and key places in assets/templates/, every key with its stock
//                             face.
// Run it after tools/make_assets, from the repository root:
//   SDL_VIDEODRIVER=offscreen build/dev/tools/make_docs assets docs
// With --props FILE it also renders the run's props (cube, answer key, hearts, bird, puff,
// flag, floor, a milestone label) as the square view sees them, for checking their look.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/scene_data.h"
#include "keyboard/keyboard_layout.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace {

namespace fs = std::filesystem;
using ks::Vec3;

// One engine per picture: each picture function makes its own Session, so the scene starts empty
// and the engine goes away when the function returns.
struct Session {
  std::unique_ptr<ks::Engine> engine;
  // Not owned here; it points at the renderer that the constructor attached to the engine.
  ks::Renderer* renderer = nullptr;

  // The engine's screen and the headless window get the same w and h, so layout and output share
  // one aspect ratio.
  Session(const fs::path& assets, int w, int h) {
    ks::EngineConfig cfg;
    cfg.assets_dir = assets;
    cfg.screen_width = w;
    cfg.screen_height = h;
    engine = std::make_unique<ks::Engine>(cfg);
    ks::attach_persistence(*engine);
    ks::attach_physics(*engine);
    ks::WindowOptions opt;
    opt.headless = true;
    opt.width = w;
    opt.height = h;
    renderer = &ks::attach_renderer(*engine, opt);
  }
  // Keys and body share one numbering, so face(33) loads textures/keys/33.png.
  ks::TexturePtr face(int n) {
    return engine->assets().get<ks::Texture>("textures/keys/" + std::to_string(n) + ".png");
  }
  void shoot(const fs::path& file) {
    // Steps by a fixed 3/60 = 0.05 s instead of measured time, so the time elapsed in the picture
    // does not depend on the machine's speed.
    for (int i = 0; i < 3; ++i) engine->run_frame(1.0f / 60);
    // The exception ends the whole run: main reports it and returns 1, and later pictures are not
    // made.
    if (!renderer->write_screenshot(file))
      throw std::runtime_error("cannot write " + file.string());
    std::cout << "wrote " << file.string() << "\n";
  }
};

void keyboard_front(const fs::path& assets, const fs::path& out) {
  Session s(assets, 1800, 860);
  ks::Engine& e = *s.engine;
  ks::Scene& scene = e.scene();
  // Slot 0 is the template shared by the standard keys; the loop below appends one slot per
  // special key, in layout order.
  std::vector<ks::GameObject*> key_templates = {&ks::load_template(e, "key0")};
  const std::vector<game::KeyPlace> layout = game::keyboard_layout();
  for (const game::KeyPlace& k : layout)
    if (k.special()) key_templates.push_back(&ks::load_template(e, "key_" + k.id));
  ks::GameObject& places = ks::load_template(e, "keys_pos");
  ks::GameObject& root = scene.create_object("keyboard_root");
  ks::GameObject& body = scene.instantiate(ks::load_template(e, "keyboard_body"), &root);
  body.get<ks::MeshRenderer>()->mat().main_texture = s.face(game::kBodyKeyNumber);
  for (int n = 0; n < game::kKeyCount; ++n) {
    // Standard keys take slot 0; the first special key, n == kStandardKeyCount, takes slot 1, the
    // next slot 2. This relies on the layout listing its special keys in number order.
    const std::size_t t =
        n < game::kStandardKeyCount ? 0 : static_cast<std::size_t>(n - game::kStandardKeyCount + 1);
    ks::GameObject& key = scene.instantiate(*key_templates[t], &root);
    // Child n of keys_pos holds the place of key n, so the order of its children must follow the
    // key numbers.
    key.set_local_position(places.child(static_cast<std::size_t>(n)).local_position());
    key.get<ks::MeshRenderer>()->mat().main_texture = s.face(n);
  }
  ks::GameObject& cam_obj = scene.create_object("camera");
  cam_obj.set_position({0, 6.2f, -22.5f});
  // The tilt aims the camera close to the origin: 22.5 * tan(15.5 degrees) is about 6.24, nearly
  // its height of 6.2. Change position and angle together.
  cam_obj.set_local_euler({15.5f, 0, 0});
  ks::Camera& cam = cam_obj.add<ks::Camera>();
  cam.main = true;
  cam.field_of_view = 28;
  cam.background_color = {0.11f, 0.12f, 0.15f, 1};
  s.shoot(out);
}

void contact_sheet(const fs::path& assets, const fs::path& out) {
  // Cells: each face as wide as it looks on its cap for a height of one unit.
  struct Cell {
    int n;
    // x and y are the cell's lower left corner; y goes negative as rows are added downwards.
    float w, h, x, y;
  };
  const std::vector<game::KeyPlace> layout = game::keyboard_layout();
  std::vector<Cell> cells;
  const float max_row = 17.0f, gap = 0.3f, pitch = 1.6f;
  float x = 0, y = 0;
  for (const game::KeyPlace& k : layout) {
    // Scales the width left after taking 0.26 off by that of a one-unit key, 0.74: width 1 gives
    // 1, width 2 gives about 2.35.
    const float w = (k.width - 0.26f) / 0.74f;
    // With one-unit keys x grows by 1.3, so the 13th ends at 16.6 and fits, while the 14th would
    // end at 17.9 and wraps. The x > 0 test keeps an overwide key from leaving an empty row.
    if (x > 0 && x + w > max_row) {
      x = 0;
      y -= pitch;
    }
    cells.push_back({k.number, w, 1, x, y});
    x += w + gap;
  }
  const game::BodySize b = game::keyboard_body();
  const float body_w = 12.0f, body_h = body_w * b.height / b.width;
  y -= pitch + 0.2f;
  // Lowers the corner by the body's extra height, so its top is at y + 1 like a key's would be.
  // That leaves 0.8 under the last row for its numbers.
  cells.push_back({game::kBodyKeyNumber, body_w, body_h, 0, y - (body_h - 1)});
  float min_x = 0, max_x = 0, min_y = 0, max_y = 1;
  for (const Cell& c : cells) {
    // Rows differ in length, so the right edge is the widest cell's; the 0.45 below each cell
    // makes room for its number.
    max_x = std::max(max_x, c.x + c.w);
    min_y = std::min(min_y, c.y - 0.45f);
  }
  const float margin = 0.5f;
  const float world_w = max_x - min_x + 2 * margin, world_h = max_y - min_y + 2 * margin;
  const int px_w = 1800;
  // Takes the height from the sheet's proportions so nothing is stretched or cut: a sheet 18 units
  // by 9 would give 900 pixels.
  const int px_h = static_cast<int>(std::lround(px_w * world_h / world_w));
  Session s(assets, px_w, px_h);
  ks::Scene& scene = s.engine->scene();
  for (const Cell& c : cells) {
    ks::GameObject& q = scene.create_object("face_" + std::to_string(c.n));
    // Objects are placed by their centre, cells by their corner, hence the half sizes.
    q.set_position({c.x + c.w * 0.5f, c.y + c.h * 0.5f, 0});
    auto& r = q.add<ks::MeshRenderer>();
    r.mesh = ks::make_quad_mesh(c.w, c.h);
    // Unlit, so the faces show their texture's own colours without shading.
    r.mat().lit = false;
    r.mat().main_texture = s.face(c.n);
    ks::GameObject& label = scene.create_object("label_" + std::to_string(c.n));
    label.set_position({c.x + c.w * 0.5f, c.y - 0.2f, 0});
    auto& t = label.add<ks::Text3D>();
    t.text = std::to_string(c.n);
    t.size = 0.3f;
    t.color = {0.75f, 0.78f, 0.85f, 1};
  }
  ks::GameObject& cam_obj = scene.create_object("camera");
  cam_obj.set_position({(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f, -10});
  ks::Camera& cam = cam_obj.add<ks::Camera>();
  cam.main = true;
  cam.orthographic = true;
  // Half the visible height; the width then follows from the picture's aspect, which px_h matched
  // to the sheet.
  cam.orthographic_size = world_h * 0.5f;
  cam.background_color = {0.16f, 0.17f, 0.2f, 1};
  s.shoot(out);
}

// The props of a run as the square view sees them (for checking their look; not in docs/).
void props(const fs::path& assets, const fs::path& out) {
  Session s(assets, 1000, 1000);
  ks::Engine& e = *s.engine;
  ks::Scene& scene = e.scene();
  // Without a parent the local position is also the world position. The returned object lets the
  // caller set a face or text afterwards.
  auto place = [&](const std::string& name, Vec3 pos) -> ks::GameObject& {
    ks::GameObject& t = ks::load_template(e, name);
    ks::GameObject& o = scene.instantiate(t, nullptr);
    o.set_local_position(pos);
    return o;
  };
  ks::GameObject& cube = place("hero_cube", {0, 0, 0});
  cube.get<ks::MeshRenderer>()->mat().main_texture = s.face(33);
  place("floor_tile", {0, -0.5f, 0});
  ks::GameObject& key = place("key0", {0, 1.75f, 0});
  key.get<ks::MeshRenderer>()->mat().main_texture = s.face(33);
  // Hearts at x = -1, 0 and 1. Their z of -0.5 brings them nearer the camera, which stands at z =
  // -10, than the cube's centre.
  for (int i = 0; i < 3; ++i) place("heart", {static_cast<float>(i - 1), -2, -0.5f});
  place("bird", {2.2f, 0.6f, -0.5f});
  place("heart_puff", {-2.3f, 1.0f, -0.5f});
  place("win_flag", {4, 0, 0});
  ks::GameObject& label = place("milestone_text", {0, -1, 0});
  label.get<ks::Text3D>()->text = "19";
  ks::GameObject& cam_obj = scene.create_object("camera");
  cam_obj.set_position({1, 0.4f, -10});
  ks::Camera& cam = cam_obj.add<ks::Camera>();
  cam.main = true;
  cam.background_color = {0.08f, 0.09f, 0.12f, 1};
  s.shoot(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Accepts exactly two arguments, or four with --props third; --props without its file gets the
  // usage text and status 2.
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--props")) {
    std::cerr << "usage: make_docs ASSETS_DIR DOCS_DIR [--props FILE]\n";
    return 2;
  }
  try {
    // An existing folder is fine; a failure throws and is reported below like the others.
    fs::create_directories(argv[2]);
    contact_sheet(argv[1], fs::path(argv[2]) / "contact_sheet.png");
    keyboard_front(argv[1], fs::path(argv[2]) / "keyboard_front.png");
    // FILE is used as given, not placed under DOCS_DIR, and its folder is not created here.
    if (argc == 5) props(argv[1], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "make_docs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
