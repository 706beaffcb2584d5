// The generated art: the keyboard layout's invariants, the templates in assets/templates/
// (they load, and they carry what the game code expects of them), the key faces, the
// keycap meshes and the brush mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/scene_data.h"
#include "game/register.h"
#include "keyboard/keyboard_layout.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/png.h"
#include "platform/render.h"

namespace {

namespace fs = std::filesystem;
using game::KeyPlace;
using ks::Vec3;

// The macro supplies the source directory at build time. The directory walk in EveryTemplateLoads
// uses this path; tpl() and texture() ask the engine by name instead.
const fs::path kAssets = fs::path(KS_TEST_SOURCE_DIR) / "assets";

// Names of the templates of the eleven wide keys, in key order 72..82.
std::vector<std::string> special_templates() {
  // The names keep the layout's order, which lets KeyTemplatesCarryWhatTheKeysNeed pair entry i
  // with entry i of special_key_widths().
  std::vector<std::string> names;
  for (const KeyPlace& k : game::keyboard_layout())
    if (k.special()) names.push_back("key_" + k.id);
  return names;
}

// Compares by distance with a small tolerance, since rotating a vector by a quaternion leaves
// rounding errors that an exact comparison would trip over.
bool near(Vec3 a, Vec3 b, float eps = 1e-4f) {
  return glm::length(a - b) < eps;
}

// GoogleTest builds a new fixture for each test, so each one has its own engine and loads its
// templates afresh.
struct AssetsTest : ::testing::Test {
  ks::Engine engine;
  // Registration happens before the test body runs, so that the component types are known by the
  // time a template or scene using them is loaded.
  void SetUp() override {
    ks::attach_persistence(engine);
    ks::attach_physics(engine);
    ks::register_render_components(engine);
    game::register_components(engine);
  }
  // Hands out the template object itself, not a copy. A test that needs to turn or move an object
  // should instantiate it first, as the hero cube test does.
  ks::GameObject& tpl(const std::string& name) { return ks::load_template(engine, name); }
  ks::TexturePtr texture(const std::string& path) { return engine.assets().get<ks::Texture>(path); }
};

// ---- layout ----------------------------------------------------------------------------

TEST(KeyboardLayout, EightyThreeNumberedPlacesOfTheRightWidths) {
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  // Fatal on a mismatch, because the lines below index the layout up to 82.
  ASSERT_EQ(layout.size(), 83u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    SCOPED_TRACE(layout[i].id);
    // A key's number is also its index, so code may look a place up either way.
    EXPECT_EQ(layout[i].number, static_cast<int>(i));
    EXPECT_TRUE(ids.insert(layout[i].id).second) << "duplicate id";
    EXPECT_FALSE(layout[i].legend.empty());
    if (i < 72)
      EXPECT_EQ(layout[i].width, 1.0f) << "keys 0..71 are the standard shape";
    else
      EXPECT_GT(layout[i].width, 1.0f) << "keys 72..82 are the wide keys";
  }
  // 83 is the first number past the end and -1 the last one before the start; both must throw
  // rather than wrap or clamp.
  EXPECT_THROW(game::key_place(83), std::out_of_range);
  EXPECT_THROW(game::key_place(-1), std::out_of_range);
  EXPECT_EQ(game::key_place(82).id, layout[82].id);
}

TEST(KeyboardLayout, PlacesAreDistinctAndNoTwoKeysOverlap) {
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  for (std::size_t i = 0; i < layout.size(); ++i)
    for (std::size_t j = i + 1; j < layout.size(); ++j) {
      const KeyPlace &a = layout[i], &b = layout[j];
      // The shared length of the two x intervals, zero or negative when they don't overlap. Edges
      // 0..1 and 1..2 give 1 - 1 = 0 (touching); 0..1 and 0.9..1.9 give 1 - 0.9 = 0.1.
      const float overlap_x = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
      // The same for y, where each key reaches half a unit above and below its centre whatever its
      // width. Centres at 0 and 1 give 0.5 - 0.5 = 0.
      const float overlap_y = std::min(a.y, b.y) + 0.5f - (std::max(a.y, b.y) - 0.5f);
      // Two rectangles overlap only if they do so on both axes. The tolerance lets neighbours that
      // share an edge pass despite rounding.
      EXPECT_FALSE(overlap_x > 1e-4f && overlap_y > 1e-4f) << a.id << " overlaps " << b.id;
      EXPECT_FALSE(a.x == b.x && a.y == b.y) << a.id << " and " << b.id << " share a place";
    }
}

TEST(KeyboardLayout, StandardKeysRowByRowAndWideKeysLeftToRight) {
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  // Each key is compared with the one before it, so the loop starts at 1. The pair 71 and 72 is
  // left out of both loops because the wide keys begin a new ordering.
  for (int n = 1; n < 72; ++n) {
    const KeyPlace &a = layout[n - 1], &b = layout[n];
    SCOPED_TRACE(a.id + " then " + b.id);
    if (a.row == b.row) {
      EXPECT_EQ(a.y, b.y);
      EXPECT_LT(a.x, b.x);
    } else {
      // Exactly one more: the numbering neither returns to an earlier row nor passes over a row
      // without a standard key.
      EXPECT_EQ(b.row, a.row + 1);
      EXPECT_LT(b.y, a.y) << "rows go from the top down";
    }
  }
  for (int n = 73; n < 83; ++n) {
    const KeyPlace &a = layout[n - 1], &b = layout[n];
    SCOPED_TRACE(a.id + " then " + b.id);
    // Centres this close count as equal, so rounding in x cannot decide the order of two keys
    // stacked above each other; their rows do.
    const bool same_x = std::fabs(a.x - b.x) < 1e-3f;
    EXPECT_TRUE(a.x < b.x || (same_x && a.row < b.row));
  }
  // The board as the player knows it: Esc first, Tab the leftmost wide key, and the two
  // keys whose centres share an x come in row order.
  EXPECT_EQ(layout[0].id, "esc");
  EXPECT_EQ(layout[72].id, "tab");
  EXPECT_EQ(layout[73].id, "ctrl_left");
  EXPECT_EQ(layout[81].id, "backspace");
  EXPECT_EQ(layout[82].id, "ctrl_right");
}

TEST(KeyboardLayout, QuestionKeysHaveDistinctLegends) {
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  std::set<std::string> legends;
  // Only the keys below kQuestionKeyCount must differ from one another; a later key may repeat a
  // legend.
  for (int n = 0; n < game::kQuestionKeyCount; ++n)
    EXPECT_TRUE(legends.insert(layout[n].legend).second) << "legend of key " << n << " repeats";
}

TEST(KeyboardLayout, BodyHoldsEveryKeyWithItsMargin) {
  const game::BodySize b = game::keyboard_body();
  for (const KeyPlace& k : game::keyboard_layout()) {
    // The body is centred on the origin, so its edges lie at plus and minus half its size. With a
    // width of 20 and a margin of 0.5, no key may start left of -9.5.
    EXPECT_GE(k.left(), -b.width / 2 + b.margin - 1e-4f) << k.id;
    EXPECT_LE(k.right(), b.width / 2 - b.margin + 1e-4f) << k.id;
    EXPECT_GE(k.y - 0.5f, -b.height / 2 + b.margin - 1e-4f) << k.id;
    EXPECT_LE(k.y + 0.5f, b.height / 2 - b.margin + 1e-4f) << k.id;
  }
  // Number 83 stands for the body, one past the last key. Its face has 64 texels per unit, while
  // the key faces have 256.
  const game::FaceSize f = game::face_size(83);
  EXPECT_EQ(f.width, static_cast<int>(std::lround(b.width * 64)));
  EXPECT_EQ(f.height, static_cast<int>(std::lround(b.height * 64)));
}

// ---- templates -------------------------------------------------------------------------

TEST_F(AssetsTest, EveryTemplateLoads) {
  // These must exist. The walk below also loads any further template it finds, so a new file is
  // checked without being listed here.
  std::vector<std::string> expected = {"key0",      "key_root",   "keys_pos",   "keyboard_body",
                                       "hero_cube", "floor_tile", "win_flag",   "key_focus_root",
                                       "heart",     "bird",       "heart_puff", "milestone_text"};
  for (const std::string& s : special_templates()) expected.push_back(s);
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(kAssets / "templates")) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    found.insert(name);
    // Not fatal, so one broken template doesn't hide the state of the others.
    EXPECT_NO_THROW(tpl(name));
  }
  for (const std::string& name : expected) EXPECT_TRUE(found.count(name)) << name << " missing";
}

TEST_F(AssetsTest, ShowcaseSceneLoadsWithTheWholeKeyboard) {
  ASSERT_NO_THROW(engine.load_scene_now("showcase_keyboard"));
  ks::GameObject* root = engine.scene().find("keyboard_root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->child_count(), 84u) << "the body and 83 keys";
  // The wide keys carry the tag "key0" too, hence 83 and not 72.
  EXPECT_EQ(engine.scene().find_all_with_tag("key0").size(), 83u);
  ASSERT_NE(ks::Camera::main_camera(engine.scene()), nullptr);
}

TEST_F(AssetsTest, KeyTemplatesCarryWhatTheKeysNeed) {
  std::vector<std::pair<std::string, float>> keys = {{"key0", 1.0f}};
  const std::vector<float> widths = game::special_key_widths();
  const std::vector<std::string> names = special_templates();
  ASSERT_EQ(names.size(), 11u);
  // The widths come in the same left-to-right order as the names, so the index alone joins them.
  for (std::size_t i = 0; i < names.size(); ++i) keys.push_back({names[i], widths[i]});
  for (const auto& [name, width] : keys) {
    SCOPED_TRACE(name);
    ks::GameObject& k = tpl(name);
    EXPECT_EQ(k.tag(), "key0");
    auto* r = k.get<ks::MeshRenderer>();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->mesh);
    ASSERT_TRUE(r->material && r->material->main_texture) << "plain face";
    // 256 texels per unit of width: a key 1.5 wide needs a face 384 texels wide.
    EXPECT_EQ(r->material->main_texture->width(), std::lround(width * 256));
    EXPECT_EQ(r->material->main_texture->height(), 256);
    EXPECT_TRUE(k.get<ks::BoxCollider>() != nullptr || k.get<ks::MeshCollider>() != nullptr);
    auto* body = k.get<ks::Rigidbody>();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->is_kinematic) << "a resting key is kinematic";
    // The face looks along -z at the player, and the cap is as wide as its place.
    EXPECT_TRUE(near(k.local_rotation() * Vec3(0, 0, 1), Vec3(0, 0, -1)));
    // The range starts inside out, so the first vertex sets both ends.
    float min_x = 1e9f, max_x = -1e9f;
    for (const Vec3& p : r->mesh->positions) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
    }
    // The cap may be up to 0.1 narrower than its place but never wider, so neighbouring caps
    // cannot run into each other. A standard cap measures between 0.9 and 1.
    EXPECT_GT(max_x - min_x, width - 0.1f);
    EXPECT_LE(max_x - min_x, width);
  }
}

// The face of every keycap mesh (and of the body) carries the whole texture, upright and
// unmirrored for whoever looks at it: texel row 0 at the top of the view, u growing to the
// right, the face towards the camera. Cases: a key resting on the board (its template's
// rotation) or hovering as the answer key (world rotation (0, 180, 0)) seen by a camera
// looking along +z; a key in the painting scene (rotation (-90, 180, 0)) seen by the camera
// looking down.
TEST_F(AssetsTest, FacesCarryTheWholeTextureReadingCorrectly) {
  struct View {
    const char* what;
    bool template_rotation;
    Vec3 object_euler, camera_euler;
  };
  const View views[] = {{"on the board", true, {}, {0, 0, 0}},
                        {"answer key", false, {0, 180, 0}, {0, 0, 0}},
                        {"painting scene", false, {-90, 180, 0}, {90, 0, 0}}};
  std::vector<std::string> names = {"key0", "keyboard_body"};
  for (const std::string& s : special_templates()) names.push_back(s);
  for (const View& view : views)
    for (const std::string& name : names) {
      SCOPED_TRACE(name + ", " + view.what);
      ks::GameObject& k = tpl(name);
      const ks::Mesh& m = *k.get<ks::MeshRenderer>()->mesh;
      ASSERT_EQ(m.uvs.size(), m.positions.size());
      // On the board the template's own rotation is what is being tested, so object_euler is
      // ignored there; the other views replace that rotation entirely.
      const ks::Quat q =
          view.template_rotation ? k.local_rotation() : ks::euler_degrees(view.object_euler);
      const ks::Quat cam = ks::euler_degrees(view.camera_euler);
      const Vec3 forward = cam * Vec3(0, 0, 1), right = cam * Vec3(1, 0, 0),
                 up = cam * Vec3(0, 1, 0);
      float face = 1e9f;  // the face is the part nearest the camera
      // Depth is measured along the viewing direction without a camera position, which is enough
      // because only the order of the depths matters.
      for (const Vec3& p : m.positions) face = std::min(face, glm::dot(q * p, forward));
      int corners = 0;
      for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const Vec3 p = q * m.positions[i];
        // Vertices of the cap's sides can lie at the face's depth too. Their normals point away
        // from the mesh's own z axis, which is why the unrotated normal is tested.
        if (std::fabs(glm::dot(p, forward) - face) > 1e-4f || std::fabs(m.normals[i].z) < 0.99f)
          continue;
        EXPECT_TRUE(near(q * m.normals[i], -forward)) << "faces the camera";
        const ks::Vec2 uv = m.uvs[i];
        EXPECT_TRUE(uv.x == 0 || uv.x == 1) << uv.x;
        EXPECT_TRUE(uv.y == 0 || uv.y == 1) << uv.y;
        // The sign of the offset tells left from right because the mesh is centred on its origin.
        // A mirrored face fails here, an upside-down one in the next check.
        EXPECT_EQ(uv.x == 0, glm::dot(p, right) < 0) << "u = 0 on the left";
        EXPECT_EQ(uv.y == 0, glm::dot(p, up) > 0) << "v = 0 (texture row 0) at the top";
        ++corners;
      }
      // Without this count the test would pass if the filter above rejected every vertex.
      EXPECT_EQ(corners, 4);
    }
}

TEST_F(AssetsTest, KeyPlacesFollowTheLayout) {
  ks::GameObject& pos = tpl("keys_pos");
  const std::vector<KeyPlace> layout = game::keyboard_layout();
  ASSERT_EQ(pos.child_count(), 83u);
  for (std::size_t n = 0; n < 83; ++n) {
    // Child order and child name must agree, so that a place can be found by index or by name.
    EXPECT_EQ(pos.child(n).name(), std::to_string(n));
    EXPECT_TRUE(near(pos.child(n).local_position(), Vec3(layout[n].x, layout[n].y, 0)))
        << "key " << n;
  }
}

// Before roll i (the cube having turned i times by -90 degrees about z), pivot child i is the
// cube's lower edge on the +x side, so every roll tips the cube forward along +x.
TEST_F(AssetsTest, HeroCubePivotsTakeTurnsAtTheLowerLeadingEdge) {
  // A copy at the origin, since the test turns it; pivot positions can then be compared with fixed
  // world coordinates.
  ks::GameObject& cube =
      engine.scene().instantiate(tpl("hero_cube"), Vec3(0), ks::identity_rotation());
  ASSERT_EQ(cube.child_count(), 4u);
  // Eight rolls are two full turns, which shows that the pivots repeat after four.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // A turn of -90 degrees about z takes (x, y) to (y, -x). For i = 1 the pivot at the lower
    // leading edge (0.5, -0.5) is therefore the one whose local place is (0.5, 0.5).
    cube.set_rotation(ks::euler_degrees({0, 0, -90.0f * static_cast<float>(i)}));
    for (std::size_t c = 0; c < 4; ++c) {
      const Vec3 p = cube.child(c).position();
      const bool leading = near(p, Vec3(0.5f, -0.5f, 0));
      // Checked both ways: the pivot whose turn it is must be at the edge, and the other three
      // must not be.
      EXPECT_EQ(leading, c == static_cast<std::size_t>(i % 4)) << "pivot " << c;
    }
  }
  EXPECT_TRUE(cube.get<ks::MeshRenderer>()->material->main_texture);
}

TEST_F(AssetsTest, PropsCarryTheirTagsBodiesAndColliders) {
  ks::GameObject& focus = tpl("key_focus_root");
  ASSERT_EQ(focus.child_count(), 1u);
  EXPECT_EQ(focus.child(0).tag(), "key_focus");
  EXPECT_EQ(focus.child(0).local_position().z, 10.0f);
  ks::GameObject& heart = tpl("heart");
  EXPECT_EQ(heart.tag(), "heart");
  EXPECT_NE(heart.get<ks::SphereCollider>(), nullptr);
  ks::GameObject& bird = tpl("bird");
  ASSERT_NE(bird.get<ks::Rigidbody>(), nullptr);
  EXPECT_FALSE(bird.get<ks::Rigidbody>()->use_gravity);
  EXPECT_NE(bird.get<ks::SphereCollider>(), nullptr);
  EXPECT_TRUE(near(bird.local_rotation() * Vec3(0, 0, 1), Vec3(1, 0, 0)))
      << "a new bird sets off along the track";
  ks::GameObject& body = tpl("keyboard_body");
  EXPECT_NE(body.get<ks::BoxCollider>(), nullptr) << "the body can be tapped";
  EXPECT_EQ(body.get<ks::MeshRenderer>()->material->main_texture->width(),
            game::face_size(83).width);
}

// ---- textures --------------------------------------------------------------------------

float luminance(ks::Rgba8 c) {
  // The weights add up to 1, so the result runs from 0 for black to 1 for white. They are applied
  // to the stored bytes directly, with no gamma conversion.
  return (0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b) / 255.0f;
}

TEST_F(AssetsTest, EveryStockFaceHasItsKeysSizeAndKeepsItsRimClean) {
  for (int n = 0; n <= 83; ++n) {
    SCOPED_TRACE(n);
    const std::string path = "textures/keys/" + std::to_string(n) + ".png";
    ks::TexturePtr t = texture(path);
    ASSERT_TRUE(t);
    const game::FaceSize f = game::face_size(n);
    EXPECT_EQ(t->width(), f.width);
    EXPECT_EQ(t->height(), f.height);
    // The body has no key place, and key_place(83) would throw.
    if (n == 83) continue;
    EXPECT_EQ(f.width, std::lround(game::key_place(n).width * 256));
    EXPECT_EQ(f.height, 256);
    // The legend keeps off the rim: the cap's sides show the rim texels.
    const int band = 24;
    float darkest = 1;
    for (int y = 0; y < t->height(); ++y)
      for (int x = 0; x < t->width(); ++x)
        if (x < band || y < band || x >= t->width() - band || y >= t->height() - band)
          darkest = std::min(darkest, luminance(t->get_pixel(x, y)));
    // The minimum over the band means a single dark texel is enough to fail.
    EXPECT_GT(darkest, 0.45f);
    // And there is a legend.
    float ink = 1;
    // Searched over the whole face. As the rim stays above 0.45, anything below 0.3 must lie
    // inside it.
    for (const ks::Rgba8& c : t->pixels()) ink = std::min(ink, luminance(c));
    EXPECT_LT(ink, 0.3f);
  }
}

TEST_F(AssetsTest, PlainFacesHaveNoLegend) {
  std::vector<float> widths = {1.0f};
  for (float w : game::special_key_widths()) widths.push_back(w);
  for (float w : widths) {
    // The standard width has no suffix in its file name; the exact comparison holds because 1.0f
    // was put in the list as that very value.
    const std::string path = w == 1.0f ? "textures/key_plain.png"
                                       : "textures/key_plain_" + game::width_suffix(w) + ".png";
    SCOPED_TRACE(path);
    ks::TexturePtr t = texture(path);
    EXPECT_EQ(t->width(), std::lround(w * 256));
    EXPECT_EQ(t->height(), 256);
    float darkest = 1;
    for (const ks::Rgba8& c : t->pixels()) darkest = std::min(darkest, luminance(c));
    EXPECT_GT(darkest, 0.6f);
  }
}

TEST_F(AssetsTest, BrushMaskIsASoftSquare) {
  ks::TexturePtr m = texture("textures/leave_brush.png");
  const int n = m->width();
  ASSERT_EQ(m->height(), n);
  ASSERT_GE(n, 16);
  // Opaque at the centre, nearly clear all along the edges, and never rising on the way out
  // from the centre along a row or a column.
  EXPECT_EQ(m->get_pixel(n / 2, n / 2).a, 255);
  // sample() gives alpha as a fraction of 1, whereas get_pixel() gives a byte.
  EXPECT_GT(m->sample(0.5f, 0.5f).a, 0.999f);
  for (int i = 0; i < n; ++i) {
    EXPECT_LE(m->get_pixel(i, 0).a, 8);
    EXPECT_LE(m->get_pixel(i, n - 1).a, 8);
    EXPECT_LE(m->get_pixel(0, i).a, 8);
    EXPECT_LE(m->get_pixel(n - 1, i).a, 8);
  }
  // Stops one short of the end because each step also reads texel i + 1.
  for (int i = n / 2; i + 1 < n; ++i) {
    EXPECT_GE(m->get_pixel(i, n / 2).a, m->get_pixel(i + 1, n / 2).a);
    EXPECT_GE(m->get_pixel(n / 2, i).a, m->get_pixel(n / 2, i + 1).a);
    // Texel i mirrors to n - 1 - i: with n = 16, 8 pairs with 7 and 15 with 0.
    EXPECT_EQ(m->get_pixel(i, n / 2).a, m->get_pixel(n - 1 - i, n / 2).a) << "symmetric";
  }
  // Soft: a band of partial alpha between the opaque middle and the clear edge.
  int partial = 0;
  for (int i = 0; i < n; ++i) {
    const int a = m->get_pixel(i, n / 2).a;
    partial += a > 8 && a < 247 ? 1 : 0;
  }
  // Both ramps of the row count together: with n = 64 at least 16 texels must be partly clear,
  // about 8 on each side.
  EXPECT_GE(partial, n / 4);
}

}  // namespace
