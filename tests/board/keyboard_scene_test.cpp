// The keyboard scene from its opening to the swarm, played headless on the real scene "1"
// with a fixed frame time and a seeded random source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "board/board_key.h"
#include "board/keys_group.h"
#include "engine/input.h"
#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "platform/mouse.h"
#include "platform/png.h"
#include "platform/widgets.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/camera_follow.h"
#include "run/run_controller.h"
#include "support/board_keys.h"
#include "support/game_run.h"
#include "support/keyboard_run.h"
#include "support/probe.h"
#include "support/smoothing.h"

namespace {

using game::BoardKey;
using game::KeysGroup;
using game::RunController;
using test::GameRun;

// One run of scene "1" (on other assets when a test gives them) and the handles a test needs.
struct Scene1 : test::KeyboardRun {
  void start(float dt = 1.0f / 60.0f, int w = 1080, int h = 1920) {
    GameRun::Options o = options(7);
    o.dt = dt;
    o.screen_w = w;
    o.screen_h = h;
    o.assets_dir = assets;
    g.start(o);
  }
  KeysGroup& group() { return *g.engine().scene().find_component<KeysGroup>(); }
  int count_named(const std::string& suffix) {
    int n = 0;
    for (ks::GameObject* o : g.engine().scene().all_objects())
      if (o->name().size() > suffix.size() &&
          o->name().compare(o->name().size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    return n;
  }
  // A face file of one colour, of the template's size.
  void put_face(int n, const std::string& suffix, ks::Rgba8 colour) {
    const auto size = game::face_size(n);
    ks::Texture t(size.width, size.height);
    for (auto& p : t.pixels()) p = colour;
    ks::Log log;
    ks::DataFolder folder(g.data_dir(), log);
    ASSERT_TRUE(folder.write_atomic(game::key_image_name(n, suffix), ks::encode_png(t)));
  }
  std::filesystem::path assets;  // empty: the real assets
};

// The real assets with an empty scene "2" beside them, so a run can change into it.
std::filesystem::path assets_with_empty_scene2(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path real = fs::path(test::source_dir()) / "assets";
  const fs::path out = dir / "assets_with_scene2";
  fs::create_directories(out / "scenes");
  for (const auto& e : fs::directory_iterator(real))
    if (e.path().filename() != "scenes") fs::create_symlink(e.path(), out / e.path().filename());
  for (const auto& e : fs::directory_iterator(real / "scenes"))
    if (e.path().filename() != "2.json")
      fs::create_symlink(e.path(), out / "scenes" / e.path().filename());
  std::ofstream(out / "scenes" / "2.json") << R"({"objects": []})";
  return out;
}

class KeyboardScene : public ::testing::Test, public Scene1 {};

TEST_F(KeyboardScene, BuildsRootsThenKeysOnePerFrameAfterTheOpeningTransition) {
  start();
  int roots = 0, keys = 0, last_key_frame = -1;
  std::vector<int> armed;
  for (int frame = 1; frame <= 260; ++frame) {
    g.step();
    const bool mask = g.get("/Canvas/MaskPanel").active_self();
    const int r = count_named("_key_root"), k = count_named("_key");
    if (mask) {
      EXPECT_EQ(r + k, 0) << "frame " << frame << ": nothing is built under the mask";
    }
    EXPECT_LE(r - roots, 1) << "frame " << frame;
    EXPECT_LE(k - keys, 1) << "frame " << frame;
    if (k > 0) {
      EXPECT_EQ(r, 83) << "keys come after every root";
    }
    if (k > keys) last_key_frame = frame;
    roots = r;
    keys = k;
    if (tc().state().start_armed) armed.push_back(frame);
  }
  EXPECT_EQ(roots, 83);
  EXPECT_EQ(keys, 83);
  ASSERT_FALSE(armed.empty());
  EXPECT_EQ(armed.front(), last_key_frame + 2) << "armed two frame ends after the last key";

  ASSERT_EQ(test::board_keys(tc()).size(), 83u);
  for (int i = 0; i < 83; ++i) {
    ASSERT_TRUE(test::board_keys(tc())[i]);
    EXPECT_EQ(test::board_keys(tc())[i]->object().name(), std::to_string(i) + "_key");
    EXPECT_EQ(test::board_keys(tc())[i]->key_number(), i);
    const ks::Vec3 place = g.get("/Keyboard/keys_pos").child(i).local_position();
    EXPECT_EQ(test::board_keys(tc())[i]->object().local_position(), place);
    EXPECT_EQ(g.get("/Keyboard/" + std::to_string(i) + "_key_root").local_position(), place);
  }
  EXPECT_EQ(group().key_renderers.size(), 83u);
  EXPECT_EQ(tc().state().keyboard_body_name, "keyboard");
  EXPECT_NE(g.find("/Keyboard/keyboard"), nullptr);
}

TEST_F(KeyboardScene, KeysShowPaintedStockOrPlainFaces) {
  g.put_string("keyboard_num", "@1");
  g.put_int("keyboard_num_total", 1);
  g.put_int("5@1", 1);  // collected, with a painted face
  put_face(5, "@1", {200, 10, 10, 255});
  g.put_int("6@1", 1);                    // collected, no file
  put_face(7, "@1", {10, 200, 10, 255});  // not collected, yet a file exists
  put_face(8, "", {10, 10, 200, 255});    // collected in the other set only
  g.put_int("8", 1);
  g.put_int("83@1", 1);  // the body, with a painted face
  put_face(83, "@1", {90, 60, 30, 255});
  start();
  to_waiting();
  g.step(3);
  auto* stock_faces = g.engine().scene().find_component<game::StockFaces>();
  auto face = [&](int n) { return test::board_keys(tc())[n]->renderer->mat().main_texture; };
  ASSERT_TRUE(face(5));
  EXPECT_EQ(face(5)->get_pixel(10, 10), (ks::Rgba8{200, 10, 10, 255}));
  EXPECT_EQ(face(6), stock_faces->texture(6));
  EXPECT_EQ(face(7), test::board_keys(tc())[7]->plain_face);
  EXPECT_EQ(face(8), test::board_keys(tc())[8]->plain_face);
  EXPECT_EQ(face(0), test::board_keys(tc())[0]->plain_face);
  EXPECT_EQ(tc().state().keyboard_body_name, "keyboard@1");
  ks::GameObject& body = g.get("/Keyboard/keyboard@1");
  EXPECT_EQ(body.get<ks::MeshRenderer>()->mat().main_texture->get_pixel(3, 3),
            (ks::Rgba8{90, 60, 30, 255}));
}

TEST_F(KeyboardScene, StockFacesAreDecodedOnlyWhenDrawnOrRead) {
  for (bool render : {false, true}) {
    SCOPED_TRACE(render ? "drawn" : "not drawn");
    Scene1 t;
    t.g.put_int("6", 1);  // collected, no file: rests with its stock face
    GameRun::Options o;
    o.scene = game::kKeyboardScene;
    o.seed = 7;
    o.render = render;
    t.g.start(o);
    t.to_waiting();
    t.g.step(3);
    auto* stock_faces = t.g.engine().scene().find_component<game::StockFaces>();
    ASSERT_EQ(test::board_keys(t.tc())[6]->renderer->mat().main_texture, stock_faces->texture(6));
    std::vector<int> made;
    for (int n = 0; n < game::kKeyNumbers; ++n)
      if (stock_faces->texture(n)->texels_made()) made.push_back(n);
    EXPECT_EQ(made, render ? std::vector<int>{6} : std::vector<int>{});
    EXPECT_NE(stock_faces->texture(9)->get_pixel(0, 0), ks::Rgba8{});  // read: decoded now
    EXPECT_TRUE(stock_faces->texture(9)->texels_made());
    EXPECT_FALSE(stock_faces->texture(10)->texels_made());
  }
}

TEST_F(KeyboardScene, BodyFaceFollowsFlag83) {
  struct Case {
    int flag;
    bool file;
    const char* expect;  // "scene", "template" or "file"
  } cases[] = {{0, true, "scene"}, {1, false, "template"}, {1, true, "file"}};
  for (const Case& c : cases) {
    Scene1 t;
    if (c.flag) t.g.put_int("83", c.flag);
    if (c.file) t.put_face(83, "", {1, 2, 3, 255});
    t.start();
    ks::TexturePtr scene_face =
        t.g.get("/Keyboard/keyboard").get<ks::MeshRenderer>()->mat().main_texture;
    t.to_waiting();
    auto* stock_faces = t.g.engine().scene().find_component<game::StockFaces>();
    ks::TexturePtr shown =
        t.g.get("/Keyboard/keyboard").get<ks::MeshRenderer>()->mat().main_texture;
    const std::string what = c.expect;
    if (what == "scene") {
      EXPECT_EQ(shown, scene_face);
    } else if (what == "template") {
      EXPECT_EQ(shown, stock_faces->texture(83));
    } else {
      EXPECT_EQ(shown->get_pixel(0, 0), (ks::Rgba8{1, 2, 3, 255}));
    }
  }
}

TEST_F(KeyboardScene, RunLengthComesFromTheStoredCounter) {
  const std::pair<int, int> cases[] = {{0, 11}, {5, 15}, {83, 93}};
  for (const auto& [stored, steps] : cases) {
    Scene1 t;
    if (stored) t.g.put_int("now_collecting_key_num", stored);
    t.g.put_int("now_collecting_key_num@1", 40);  // another set's counter does not count
    t.start();
    t.g.step();
    EXPECT_EQ(t.tc().state().steps_left, steps) << stored;
    EXPECT_EQ(t.tc().state().now_collecting_key_num, stored == 0 ? 1 : stored);
  }
}

TEST_F(KeyboardScene, AStoredSuffixThatIsNotOneMeansTheFirstSetForTheRunToo) {
  g.put_string("keyboard_num", "@01");
  g.put_int("now_collecting_key_num", 5);
  g.put_int("now_collecting_key_num@01", 40);
  start();
  g.step();
  EXPECT_EQ(tc().state().keyboard_num_str, "");
  EXPECT_EQ(tc().state().steps_left, 15)
      << "the run's length comes from the set the keyboard shows";
}

TEST(StoredSuffix, AnInvalidOneIsLoggedOncePerSceneLoad) {
  GameRun g;
  g.put_string("keyboard_num", "@01");
  g.start();  // the title screen: its info text and the set buttons both read it
  auto said = [&] {
    int n = 0;
    for (const ks::Log::Line& l : g.engine().log().lines())
      if (l.text ==
          "progress: stored keyboard_num '@01' is not a keyboard suffix; using the "
          "first set")
        ++n;
    return n;
  };
  g.step();
  EXPECT_EQ(said(), 1);
  g.tap("/Canvas/StartButton");
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 60), 0);
  // The keyboard scene: the run controller, the keys group and all 83 keys read it.
  auto built = [&] {
    return g.engine().scene().find_component<RunController>()->state().start_armed;
  };
  ASSERT_GT(g.step_until(built, 400), 0);
  EXPECT_EQ(said(), 2);
  g.engine().load_scene(game::kKeyboardScene);
  g.step();
  ASSERT_GT(g.step_until(built, 400), 0);
  EXPECT_EQ(said(), 3);
}

TEST_F(KeyboardScene, ASquareCameraWithoutARigIsAnErrorNotACrash) {
  start();
  g.get("/FollowPoint/camera_rig/square_camera").set_parent(nullptr);
  std::string error;
  try {
    g.step(3);
  } catch (const std::runtime_error& e) {  // errors are rethrown in test runs
    error = e.what();
  }
  EXPECT_NE(error.find("/square_camera is not under a camera body"), std::string::npos) << error;
}

TEST_F(KeyboardScene, StartButtonBeforeTheKeyboardIsBuiltChangesNothing) {
  start();
  g.step(40);  // the transition is over, the keys are being built
  ASSERT_FALSE(tc().state().start_armed);
  const ks::Button& button = *g.get("/Canvas/StartButton").get<ks::Button>();
  EXPECT_FALSE(button.interactable) << "shown dimmed while the keyboard assembles";
  EXPECT_EQ(button.current_tint(), button.disabled_color);
  g.tap("/Canvas/StartButton");
  EXPECT_FALSE(tc().state().started);
  EXPECT_TRUE(g.get("/Canvas/StartButton").active_self());
  to_waiting();
  EXPECT_TRUE(button.interactable) << "armed with the last key";
  EXPECT_EQ(button.current_tint(), button.normal_color);
  g.tap("/Canvas/StartButton");
  EXPECT_TRUE(tc().state().started);
  EXPECT_FALSE(g.get("/Canvas/StartButton").active_self());
}

TEST_F(KeyboardScene, TheMaskPanelTakesTheTouchesWhileShown) {
  start();
  g.step(2);  // the opening: the panel covers the screen and shrinks away
  ASSERT_TRUE(g.get("/Canvas/MaskPanel").active_self());
  const ks::Vec2 p = g.screen_point("/Canvas/StartButton");
  const ks::Button& btn = *g.get("/Canvas/StartButton").get<ks::Button>();
  g.finger_down(5, p);
  g.step();
  EXPECT_FALSE(btn.pressed());
  g.finger_up(5, p);
  g.step();
  to_waiting();
  ASSERT_FALSE(g.get("/Canvas/MaskPanel").active_self());
  tc().switch_mask_panel(true);  // the way out of the scene, after a choice
  g.tap("/Canvas/StartButton");
  EXPECT_FALSE(tc().state().started);
  EXPECT_TRUE(g.get("/Canvas/StartButton").active_self());
}

TEST_F(KeyboardScene, IntroLastsOneAndAHalfSecondsAtAnyFrameRate) {
  for (const float fps : {30.0f, 60.0f}) {
    Scene1 t;
    t.start(1.0f / fps);
    t.to_waiting();
    t.g.tap("/Canvas/StartButton");
    ASSERT_TRUE(t.tc().state().started);
    const double pressed = t.g.engine().game_time();
    ASSERT_GT(t.g.step_until([&] { return t.tc().state().keys_swarm; }, 400), 0);
    // The intro ends in the first frame whose time reaches 1.5 s after the press's frame.
    EXPECT_NEAR(t.g.engine().game_time() - pressed, 1.5, 1.0 / fps + 1e-4) << fps;
    const ks::Camera& ui = *t.tc().board_camera;
    EXPECT_FALSE(ui.orthographic);
    const ks::GameObject& camera_rig = *t.tc().square_camera->object().parent();
    EXPECT_EQ(camera_rig.local_rotation(), ks::identity_rotation());
    EXPECT_TRUE(t.tc().state().can_roll);
    EXPECT_TRUE(t.group().colour_cycle_on);
  }
}

TEST_F(KeyboardScene, AfterTheIntroEveryKeyIsLooseAndPulledOnlyInBursts) {
  start();
  to_waiting();
  start_run();
  g.step(2);
  for (const auto& k : test::board_keys(tc())) {
    EXPECT_EQ(k->object().parent(), nullptr);
    EXPECT_FALSE(k->body->is_kinematic);
    EXPECT_EQ(k->renderer->mat().main_texture, k->plain_face);
    EXPECT_TRUE(k->pulled);
  }
  // The pull is on exactly in the magnet windows: the first four frames of every period
  // (frame counter modulo the period), and each window's first frame redraws the period
  // from 40..79.
  int windows = 0;
  for (int f = 0; f < 300; ++f) {
    std::vector<int> period(83);
    for (int i = 0; i < 83; ++i) period[i] = test::board_keys(tc())[i]->pull_period;
    g.step();
    const auto frame = g.engine().frame_count();
    for (int i = 0; i < 83; ++i) {
      const BoardKey& k = *test::board_keys(tc())[i];
      if (k.is_answer_key) continue;  // the answer key hovers above the cube instead
      const auto r = frame % static_cast<std::uint64_t>(period[i]);
      ASSERT_EQ(k.pull_now, r <= 3) << "key " << i << " frame " << frame;
      if (r == 0) {
        EXPECT_GE(k.pull_period, 40);
        EXPECT_LT(k.pull_period, 80);
      } else {
        EXPECT_EQ(k.pull_period, period[i]);
      }
      windows += k.pull_now;
    }
  }
  EXPECT_LT(windows, 83 * 300 / 5) << "the pull is on only now and then";
  // The swarm stays around the focus point rather than flying off.
  const ks::Vec3 focus = g.engine().scene().find_with_tag("key_focus")->position();
  int near = 0;
  for (const auto& k : test::board_keys(tc()))
    near += glm::distance(k->object().position(), focus) < 25;
  EXPECT_GT(near, 60);
}

TEST_F(KeyboardScene, SweepLengthAtAFrameTimeOfZeroUsesTheTargetFrameRate) {
  start(0.0f);
  g.step(3);
  EXPECT_EQ(group().focus_period_frames, 60 * 40);
  EXPECT_FLOAT_EQ(group().focus_depth_per_frame, 20.0f / 2400);
}

// The runner refuses frame times below 0.0001 s, but the engine can still produce tiny ones
// (a slowed time scale): 40 seconds of frames must still fit an int, with no overflow.
TEST(KeyboardSceneSweep, SweepLengthIsSafeForAnyFrameTime) {
  const std::pair<float, int> cases[] = {{1.0f / 60, 59 * 40},
                                         {1e-4f, 10000 * 40},
                                         {1e-8f, 2147483640},
                                         {1e-10f, 2147483640},
                                         {1e-40f, 2147483640}};
  for (const auto& [dt, frames] : cases) {
    SCOPED_TRACE(dt);
    test::GameRun g;
    test::GameRun::Options o;
    o.scene = game::kKeyboardScene;
    o.dt = dt;
    g.start(o);
    g.step(2);
    auto* group = g.engine().scene().find_component<game::KeysGroup>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->focus_period_frames, frames);
    EXPECT_GT(group->focus_depth_per_frame, 0.0f);
  }
}

TEST_F(KeyboardScene, PinchZoomIsClampedAndPansTheRig) {
  start();
  to_waiting();
  const float start_size = tc().board_camera->orthographic_size;
  // Spread two fingers far apart: the view zooms in, never below 0.5.
  g.finger_down(1, {500, 900});
  g.finger_down(2, {580, 900});
  g.step();
  for (int i = 0; i < 30; ++i) {
    g.finger_move(1, {500.0f - 40 * i, 900});
    g.finger_move(2, {580.0f + 40 * i, 900});
    g.step();
  }
  EXPECT_LT(tc().board_camera->orthographic_size, start_size);
  EXPECT_GE(tc().board_camera->orthographic_size, 0.5f);
  // Bring them together: the view zooms out, never above 30.
  for (int i = 0; i < 60; ++i) {
    g.finger_move(1, {std::min(540.0f, -700.0f + 40 * i), 900});
    g.finger_move(2, {std::max(541.0f, 1780.0f - 40 * i), 900});
    g.step();
  }
  g.finger_up(1, {540, 900});
  g.finger_up(2, {541, 900});
  g.step(2);
  EXPECT_LE(tc().board_camera->orthographic_size, 30.0f);
  EXPECT_GE(tc().board_camera->orthographic_size, 0.5f);

  // A two-finger drag to the right moves the pan target up (the axes are crossed).
  const float y0 = tc().pan_target->position().y;
  g.finger_down(1, {400, 800});
  g.finger_down(2, {600, 800});
  g.step();
  for (int i = 1; i <= 10; ++i) {
    g.finger_move(1, {400.0f + 20 * i, 800});
    g.finger_move(2, {600.0f + 20 * i, 800});
    g.step();
  }
  EXPECT_GT(tc().pan_target->position().y, y0);
}

// The waiting view lays the wide keyboard along the tall screen: the body starts a quarter
// turn about the view axis, so the keyboard's x runs up the screen and fills its height.
TEST_F(KeyboardScene, WaitingViewLaysTheKeyboardAlongTheScreenAndPansWithTheFingers) {
  start();
  to_waiting();
  const ks::Camera& cam = *tc().board_camera;
  auto on_screen = [&](const BoardKey* k) {
    return cam.world_to_screen_point(k->object().position());
  };
  float low = 1e9f, high = -1e9f, left = 1e9f, right = -1e9f;
  const BoardKey* first = &*test::board_keys(tc()).front();
  const BoardKey* lowest_x = first;
  for (const auto& k : test::board_keys(tc())) {
    const ks::Vec3 p = on_screen(&*k);
    low = std::min(low, p.y);
    high = std::max(high, p.y);
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    if (k->object().position().x < lowest_x->object().position().x) lowest_x = &*k;
  }
  EXPECT_GT(low, 0.0f);
  EXPECT_LT(high, 1920.0f);
  EXPECT_GT(high - low, 0.8f * 1920) << "the keys run along the screen's whole height";
  EXPECT_GT(left, 0.0f);
  EXPECT_LT(right, 1080.0f);
  // The keyboard's left end (lowest x) is at the bottom of the screen.
  EXPECT_FLOAT_EQ(on_screen(lowest_x).y, low);

  // A two-finger drag moves the picture with the fingers: 200 pixels to the right, then
  // 200 up. The body follows the crossed pan by 10 units per screen width, that is
  // 200 / 1080 * 10 units, seen at 1920 / (2 * orthographic size) pixels per unit.
  const float expected = 200.0f / 1080 * 10 * 1920 / (2 * cam.orthographic_size);
  struct Drag {
    ks::Vec2 step;
    ks::Vec2 moved;
  };
  for (const Drag& d : {Drag{{20, 0}, {expected, 0}}, Drag{{0, 20}, {0, expected}}}) {
    SCOPED_TRACE(d.step.x);
    const ks::Vec3 before = on_screen(first);
    g.finger_down(1, {400, 800});
    g.finger_down(2, {600, 800});
    g.step();
    for (int i = 1; i <= 10; ++i) {
      g.finger_move(1, ks::Vec2(400, 800) + d.step * static_cast<float>(i));
      g.finger_move(2, ks::Vec2(600, 800) + d.step * static_cast<float>(i));
      g.step();
    }
    g.finger_up(1, ks::Vec2(400, 800) + d.step * 10.0f);
    g.finger_up(2, ks::Vec2(600, 800) + d.step * 10.0f);
    g.step(120);  // the body glides to the pan target
    const ks::Vec3 after = on_screen(first);
    EXPECT_NEAR(after.x - before.x, d.moved.x, 0.5f);
    EXPECT_NEAR(after.y - before.y, d.moved.y, 0.5f);
  }
}

// In a wide window the waiting view faces the board straight and shows it across the
// window instead of laying it along the short height; a drag still moves it with the
// fingers.
TEST_F(KeyboardScene, WaitingViewInAWideWindowShowsTheBoardAcross) {
  start(1.0f / 60, 1200, 650);
  to_waiting();
  const ks::Camera& cam = *tc().board_camera;
  float left = 1e9f, right = -1e9f, low = 1e9f, high = -1e9f;
  for (const auto& k : test::board_keys(tc())) {
    const ks::Vec3 p = cam.world_to_screen_point(k->object().position());
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    low = std::min(low, p.y);
    high = std::max(high, p.y);
  }
  EXPECT_GT(left, 0);
  EXPECT_LT(right, 1200);
  EXPECT_GT(right - left, 0.6f * 1200) << "the keys run across the window";
  EXPECT_LT(high - low, 0.5f * 650);
  EXPECT_GT(low, 0);
  EXPECT_LT(high, 650);
  const ks::Vec3 before = cam.world_to_screen_point(test::board_keys(tc())[0]->object().position());
  g.finger_down(1, {400, 300});
  g.finger_down(2, {600, 300});
  g.step();
  for (int i = 1; i <= 10; ++i) {
    g.finger_move(1, ks::Vec2(400.0f + 10 * i, 300.0f + 5 * i));
    g.finger_move(2, ks::Vec2(600.0f + 10 * i, 300.0f + 5 * i));
    g.step();
  }
  g.finger_up(1, {500, 350});
  g.finger_up(2, {700, 350});
  g.step(120);
  const ks::Vec3 after = cam.world_to_screen_point(test::board_keys(tc())[0]->object().position());
  EXPECT_GT(after.x - before.x, 20);
  EXPECT_GT(after.y - before.y, 10);
}

// The mouse wheel through the desktop's two virtual fingers: each notch is the same short
// pinch, 8 % of the screen's width, which the waiting view turns into 0.4 units of size.
TEST_F(KeyboardScene, EachWheelNotchZoomsTheWaitingViewByTheSameStep) {
  start();
  to_waiting();
  ks::Input& input = *g.engine().backend<ks::Input>();
  const auto wheel = ks::device_mouse_wheel();
  auto notch = [&](float y) { wheel->turn(input, y, 270, 480, 540, 960, 1080, 1920); };
  auto frame = [&] {
    wheel->advance(input);
    g.step();
  };
  struct Case {
    float notches;
    float size_change;
  };
  for (const Case& c : {Case{1, -0.4f}, Case{-1, 0.4f}, Case{3, -1.2f}, Case{-2, 0.8f}}) {
    SCOPED_TRACE(c.notches);
    const float before = tc().board_camera->orthographic_size;
    notch(c.notches);
    for (int i = 0; i < 10; ++i) frame();  // the pinch runs and lifts
    EXPECT_FALSE(wheel->pinching());
    EXPECT_NEAR(tc().board_camera->orthographic_size - before, c.size_change, 1e-4);
  }
}

TEST_F(KeyboardScene, CameraFollowParksTheSquareViewAndSlidesItIn) {
  for (const auto& [w, h] : {std::pair{1080, 1920}, std::pair{1920, 1080}}) {
    Scene1 t;
    t.start(1.0f / 60, w, h);
    t.g.step();
    const ks::ViewRect v = t.tc().square_camera->viewport;
    const ks::ViewRect place = game::run_layout(w, h).square;
    EXPECT_FLOAT_EQ(v.x, place.x - 1);
    if (w < h) {
      // A tall screen: as wide as the screen, centred in its height.
      EXPECT_FLOAT_EQ(v.x, -1);
      EXPECT_FLOAT_EQ(v.w, 1);
      EXPECT_FLOAT_EQ(v.h, static_cast<float>(w) / h);
      EXPECT_FLOAT_EQ(v.y, (h - w) * 0.5f / h);
    } else {
      // A wide one: a square within the screen's height, above the buttons' band.
      EXPECT_NEAR(v.w * w, v.h * h, 0.01f);
      EXPECT_GT(v.y, 0);
      EXPECT_LE(v.y + v.h, 1.0f);
      EXPECT_FLOAT_EQ(v.y * h, game::kButtonBand * ks::canvas_scale(w, h));
      EXPECT_FLOAT_EQ(v.h * h, h - game::kButtonBand * ks::canvas_scale(w, h));
    }
    auto* cam = t.g.engine().scene().find_component<game::CameraFollow>();
    EXPECT_FALSE(cam->following);
    t.to_waiting();
    t.g.tap("/Canvas/StartButton");
    EXPECT_TRUE(cam->following);
    t.g.step(31);
    EXPECT_FLOAT_EQ(t.tc().square_camera->viewport.x, place.x);
  }
}

TEST_F(KeyboardScene, MaskPanelShrinksAwayAtTheOpeningAndGrowsBeforeThePaintingScene) {
  for (const float dt : {1.0f / 60, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    Scene1 t;
    t.assets = assets_with_empty_scene2(t.g.data_dir());
    t.start(dt);
    ks::ObjRef panel = t.g.get("/Canvas/MaskPanel");
    const int steps = test::countdown_steps(0.5f, dt);
    // The opening: from 1.1 towards 0 by factor 7 each frame for half a second, then hidden.
    const ks::Vec3 initial = panel->local_scale();
    std::vector<float> seen;
    while (panel->active_self() && seen.size() < 200) {
      t.g.step();
      if (panel->active_self()) {
        const ks::Vec3 sc = panel->local_scale();
        EXPECT_EQ(sc, ks::Vec3(sc.x));
        seen.push_back(sc.x);
      }
    }
    const std::vector<float> shrink = test::smooth_path(1.1f, 0, 7, dt, steps);
    ASSERT_GE(seen.size(), shrink.size());
    const std::size_t first = seen.size() - shrink.size();
    for (std::size_t i = 0; i < first; ++i) EXPECT_EQ(seen[i], initial.x) << "before the shrink";
    for (std::size_t i = 0; i < shrink.size(); ++i) EXPECT_FLOAT_EQ(seen[first + i], shrink[i]);
    EXPECT_FALSE(panel->active_self());

    // The way out: shown from nothing towards 1.1 by factor 7, and after half a second the
    // painting scene "2" replaces the scene, whatever the panel has reached.
    t.tc().switch_mask_panel(true);
    ASSERT_TRUE(panel->active_self());
    const std::vector<float> grow = test::smooth_path(0, 1.1f, 7, dt, steps);
    std::vector<float> grown{panel->local_scale().x};
    while (grown.size() < 200) {
      t.g.step();
      if (!panel) break;
      grown.push_back(panel->local_scale().x);
    }
    EXPECT_EQ(t.g.engine().scene_name(), game::kPaintingScene);
    ASSERT_EQ(grown.size(), grow.size());
    for (std::size_t i = 0; i < grow.size(); ++i) EXPECT_FLOAT_EQ(grown[i], grow[i]) << i;
  }
}

TEST_F(KeyboardScene, SquareViewSlidesInFromTheLeftAndOutToTheRightThenParks) {
  for (const float dt : {1.0f / 60, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    Scene1 t;
    t.start(dt);
    t.to_waiting();
    ks::Camera& cam = *t.tc().square_camera;
    // The x of each step while t < 0.5, t counting frame times from 0.
    auto slide = [&](bool out) {
      std::vector<float> xs;
      for (float s = 0; s < 0.5f; s += dt) xs.push_back(out ? 2 * s : 2 * s - 1);
      return xs;
    };
    t.g.tap("/Canvas/StartButton");
    std::vector<float> seen{cam.viewport.x};
    for (int f = 0; f < 60; ++f) {
      t.g.step();
      seen.push_back(cam.viewport.x);
      EXPECT_EQ(cam.viewport.w, 1);
    }
    // From the parked -1 (the first step's x too) along 2t - 1, then exactly 0.
    const std::vector<float> in = slide(false);
    std::size_t i = 0;
    while (i < seen.size() && seen[i] == -1.0f) ++i;
    ASSERT_LT(i, 3u) << "the slide starts with the run";
    for (std::size_t k = 1; k < in.size(); ++k, ++i) EXPECT_FLOAT_EQ(seen.at(i), in[k]) << k;
    for (; i < seen.size(); ++i) EXPECT_EQ(seen[i], 0.0f);

    // Sliding out: along 2t from 0 to the right, then parked at -1 again.
    t.tc().slide_square_view(true);
    const std::vector<float> out = slide(true);
    EXPECT_EQ(cam.viewport.x, out[0]);
    for (std::size_t k = 1; k < out.size(); ++k) {
      t.g.step();
      EXPECT_FLOAT_EQ(cam.viewport.x, out[k]) << k;
    }
    for (int f = 0; f < 10; ++f) {
      t.g.step();
      EXPECT_EQ(cam.viewport.x, -1.0f);
      EXPECT_EQ(cam.viewport.w, 1);
    }
  }
}

TEST_F(KeyboardScene, IntroWidensTheOrthographicViewTowards40AndDropsThePanTarget) {
  for (const float dt : {1.0f / 60, 1.0f / 30}) {
    SCOPED_TRACE(dt);
    Scene1 t;
    t.start(dt);
    t.to_waiting();
    ks::Camera& ui = *t.tc().board_camera;
    const float s0 = ui.orthographic_size;
    ASSERT_TRUE(t.tc().pan_target);
    t.g.tap("/Canvas/StartButton");
    std::vector<float> sizes{ui.orthographic_size};
    ASSERT_GT(t.g.step_until(
                  [&] {
                    sizes.push_back(ui.orthographic_size);
                    return t.tc().state().keys_swarm;
                  },
                  400),
              0);
    EXPECT_FALSE(t.tc().pan_target) << "the pan target goes when the run starts";
    EXPECT_EQ(t.count_named("pan_target"), 0);
    // Factor 10 towards 40 on every frame of the 1.5 s intro, then left where it is.
    const std::vector<float> path =
        test::smooth_path(s0, 40, 10, dt, test::countdown_steps(1.5f, dt));
    std::size_t i = 0;
    while (i < sizes.size() && sizes[i] == s0) ++i;
    ASSERT_LT(i, 2u);
    for (std::size_t k = 0; k < path.size(); ++k, ++i) EXPECT_FLOAT_EQ(sizes.at(i), path[k]) << k;
    for (; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], path.back());
    t.g.step(5);
    EXPECT_EQ(ui.orthographic_size, path.back());
  }
}

// A pan and a pinch of the waiting phase are undone by the intro: the run's camera finds
// the body at its place under the camera follow, turned to the identity.
TEST_F(KeyboardScene, IntroBringsAPannedRigBackToItsPlace) {
  start();
  to_waiting();
  ks::GameObject& body = *tc().square_camera->object().parent();
  const ks::Vec3 home = body.local_position();
  g.finger_down(1, {400, 800});
  g.finger_down(2, {600, 800});
  g.step();
  for (int i = 1; i <= 20; ++i) {
    g.finger_move(1, {400.0f + 15 * i, 800.0f + 10 * i});
    g.finger_move(2, {600.0f + 25 * i, 800.0f + 10 * i});
    g.step();
  }
  g.finger_up(1, {700, 1000});
  g.finger_up(2, {1100, 1000});
  g.step(60);
  ASSERT_GT(glm::distance(body.local_position(), home), 1.0f) << "the pan moved the body";
  g.tap("/Canvas/StartButton");
  g.step(45);  // halfway through the intro the body is on its way back
  EXPECT_LT(glm::distance(body.local_position(), home), 0.1f);
  ASSERT_GT(g.step_until([&] { return tc().state().keys_swarm; }, 200), 0);
  EXPECT_EQ(body.local_position(), home);
  EXPECT_EQ(body.rotation(), ks::identity_rotation());
  EXPECT_NEAR(tc().board_camera->orthographic_size, 40, 1e-3f) << "and the pinch is undone";
}

TEST_F(KeyboardScene, WaitingPhasePinchAndPanMoveTheViewByExactAmounts) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  const float fac = 1.0f / 1080;  // one over the screen width
  ks::Camera& ui = *tc().board_camera;
  ks::GameObject& body = *tc().square_camera->object().parent();
  const float z0 = ui.orthographic_size;
  // Two fingers 100 px apart; the frame they begin in only takes the distance.
  g.finger_down(1, {500, 900});
  g.finger_down(2, {600, 900});
  g.step();
  EXPECT_EQ(ui.orthographic_size, z0);
  // Spread to 160 px in one frame (no common movement): the size falls by 60 px x fac x 5.
  g.finger_move(1, {470, 900});
  g.finger_move(2, {630, 900});
  g.step();
  const float z1 = z0 + (160.0f - 100.0f) * fac * -5.0f;
  EXPECT_FLOAT_EQ(ui.orthographic_size, z1);
  EXPECT_FLOAT_EQ(tc().state().waiting_zoom, z1);
  // Both fingers move by (30, 20) px: the pan target's x falls by 20 x fac x 10 and its y
  // rises by 30 x fac x 10 (the screen axes are crossed); the body glides by factor 5.
  const ks::Vec3 dele0 = tc().pan_target->position();
  const ks::Vec3 rig0 = body.position();
  g.finger_move(1, {500, 920});
  g.finger_move(2, {660, 920});
  g.step();
  EXPECT_FLOAT_EQ(ui.orthographic_size, z1) << "the distance stayed";
  const ks::Vec3 dele1 = tc().pan_target->position();
  EXPECT_NEAR(dele1.x, dele0.x - 20 * fac * 10, 1e-6f);
  EXPECT_NEAR(dele1.y, dele0.y + 30 * fac * 10, 1e-6f);
  EXPECT_EQ(dele1.z, dele0.z);
  EXPECT_NEAR(body.position().x, rig0.x + (dele1.x - rig0.x) * 5 * dt, 1e-6f);
  EXPECT_NEAR(body.position().y, rig0.y + (dele1.y - rig0.y) * 5 * dt, 1e-6f);
  EXPECT_EQ(body.position().z, rig0.z);
  g.finger_up(1, {500, 920});
  g.finger_up(2, {660, 920});
  g.step(3);
  // A new pinch while the body is still gliding first snaps the pan target to the body.
  const ks::Vec3 rig1 = body.position();
  ASSERT_GT(glm::distance(rig1, tc().pan_target->position()), 0.01f) << "still gliding";
  g.finger_down(3, {300, 700});
  g.finger_down(4, {500, 700});
  g.step();
  EXPECT_NEAR(glm::distance(tc().pan_target->position(), rig1), 0, 1e-6f);
  EXPECT_NEAR(glm::distance(body.position(), rig1), 0, 1e-6f);
  EXPECT_FLOAT_EQ(ui.orthographic_size, z1);
}

TEST_F(KeyboardScene, KeyboardGlidesToTheGoalFromTenStepsLeftAfterAJumpToWithin45) {
  struct Case {
    float cube_x, keyboard_x, jumped_to;
  } cases[] = {
      {60, 0, 15},       // 60 behind: it first jumps to 45 behind
      {45.5f, 0, 0.5f},  // just over 45 behind: the jump is half a unit
      {44.5f, 0, 0},     // under 45 behind: no jump
      {20, 5, 5},
  };
  const float dt = 1.0f / 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cube_x);
    Scene1 t;
    t.start(dt);
    t.to_waiting();
    t.start_run();
    ks::GameObject& kb = *t.tc().keyboard;
    ks::GameObject& cube = *t.tc().hero_cube;
    const float flag_x = t.tc().win_flag->position().x;
    cube.set_position({c.cube_x, cube.position().y, cube.position().z});
    kb.set_position({c.keyboard_x, kb.position().y, kb.position().z});
    const ks::Vec3 k0 = kb.position();
    t.tc().state().steps_left = 11;
    t.g.step(5);
    EXPECT_EQ(kb.position(), k0) << "no move above 10 steps";
    t.tc().state().steps_left = 10;
    float x = c.jumped_to;
    for (int f = 0; f < 5; ++f) {
      t.g.step();
      x = x + (flag_x - x) * dt;  // factor 1 towards the flag's x
      EXPECT_FLOAT_EQ(kb.position().x, x) << f;
      EXPECT_EQ(kb.position().y, k0.y);
      EXPECT_EQ(kb.position().z, k0.z);
    }
  }
}

TEST_F(KeyboardScene, CameraFollowStandsStillUntilTheRunStarts) {
  start();
  to_waiting();
  auto& cam = *g.engine().scene().find_component<game::CameraFollow>();
  ks::GameObject& follow = *cam.follow_point;
  ks::GameObject& cube = *tc().hero_cube;
  const ks::Vec3 f0 = follow.position(), c0 = cam.camera_object->local_position();
  tc().state().is_cube_rolling = true;
  cube.set_position(cube.position() + ks::Vec3(5, 2, 1));
  g.step(30);
  EXPECT_EQ(follow.position(), f0);
  EXPECT_EQ(cam.distance, -10);
  EXPECT_FALSE(cam.is_moving);
  EXPECT_EQ(cam.camera_object->local_position(), c0);
}

TEST_F(KeyboardScene, CameraFollowPullsBackWhileTheCubeRollsAndStopsEasingFiveSecondsLater) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  start_run();
  auto& cam = *g.engine().scene().find_component<game::CameraFollow>();
  ks::GameObject& follow = *cam.follow_point;
  ks::GameObject& cube = *tc().hero_cube;
  // The follow point covers the fraction 3 x frame time of the way to the cube each frame.
  follow.set_position(cube.position() + ks::Vec3(4, -2, 3));
  for (int f = 0; f < 5; ++f) {
    const ks::Vec3 before = follow.position();
    g.step();
    const ks::Vec3 want = before + (cube.position() - before) * (3 * dt);
    EXPECT_NEAR(glm::distance(follow.position(), want), 0, 1e-5f) << f;
  }
  // The wanted distance: one unit per second back to the first value not above -12 while
  // the cube rolls, forward to the first not below -10 when it rests; the camera's local z
  // eases towards it by the fraction of the frame time until five seconds after the last
  // change, then stays.
  ks::GameObject& c = *cam.camera_object;
  float F = cam.distance, z = c.local_position().z, time_left = 0;
  ASSERT_EQ(F, -10);
  bool moving = false;
  int last_change = -1, stopped = -1;
  for (int f = 0; f < 11 * 60; ++f) {
    const bool rolling = f < 3 * 60;
    tc().state().is_cube_rolling = rolling;
    bool changed = false;
    if (rolling && F > -12) {
      F -= dt;
      changed = true;
    } else if (!rolling && F < -10) {
      F += dt;
      changed = true;
    }
    if (changed) {
      moving = true;
      time_left = 0;
      last_change = f;
    } else if (moving) {
      if (time_left < 5)
        time_left += dt;
      else if (stopped < 0)
        moving = false, stopped = f;
    }
    if (moving) z = z + (F - z) * dt;
    const ks::Vec3 before = c.local_position();
    g.step();
    ASSERT_FLOAT_EQ(cam.distance, F) << f;
    ASSERT_EQ(cam.is_moving, moving) << f;
    ASSERT_NEAR(c.local_position().z, z, 1e-5f) << f;
    EXPECT_EQ(c.local_position().x, before.x);
    EXPECT_EQ(c.local_position().y, before.y);
  }
  EXPECT_LE(F, -10.0f);
  EXPECT_GT(F, -10.0f - dt);
  EXPECT_EQ(stopped - last_change, test::countdown_steps(5, dt) + 1);
  EXPECT_LT(stopped, 11 * 60 - 30);
}

TEST_F(KeyboardScene, CameraHeightRoutineEndsByPlacingTheCameraInTheWorld) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  auto& cam = *g.engine().scene().find_component<game::CameraFollow>();
  ks::GameObject& c = *cam.camera_object;
  ASSERT_NE(c.parent()->rotation(), ks::identity_rotation()) << "world and local differ";
  const ks::Vec3 target(0, cam.height, 0);
  ks::Vec3 p = c.local_position();
  cam.rise_to_height();
  const int steps = test::countdown_steps(5, dt);
  for (int k = 1; k <= steps; ++k) {
    p = p + (target - p) * dt;
    ASSERT_NEAR(glm::distance(c.local_position(), p), 0, 1e-5f) << k;
    g.step();
  }
  // The last step sets the world position, not the local one.
  EXPECT_NEAR(glm::distance(c.position(), target), 0, 1e-5f);
  EXPECT_GT(glm::distance(c.local_position(), target), 0.05f);
}

TEST_F(KeyboardScene, SpecialKeysAreCopiesOfTheTemplateOfTheirWidth) {
  start();
  to_waiting();
  const std::vector<float> widths = game::special_key_widths();
  ASSERT_EQ(widths.size(), 11u);
  const ks::MeshRenderer& standard = *group().key0_obj->get_in_children<ks::MeshRenderer>();
  for (int n = 0; n < 83; ++n) {
    SCOPED_TRACE(n);
    const BoardKey& k = *test::board_keys(tc())[n];
    const ks::MeshRenderer& rend = *k.object().get_in_children<ks::MeshRenderer>();
    if (n < 72) {
      EXPECT_EQ(rend.mesh, standard.mesh);
      EXPECT_EQ(k.plain_face, standard.material->main_texture);
      continue;
    }
    // Key 72 + m is the m-th wide key from the left: a template of its width.
    const float w = widths[static_cast<std::size_t>(n - 72)];
    const std::string size = game::width_suffix(w);
    EXPECT_EQ(rend.mesh->name, "meshes/key_" + size + ".obj");
    EXPECT_EQ(k.plain_face->name, "textures/key_plain_" + size + ".png");
    EXPECT_NEAR(k.object().get<ks::BoxCollider>()->size.x, w - 0.06f, 1e-5f);
  }
}

TEST_F(KeyboardScene, SweepLengthIsFortySecondsOfFramesAtTheFrameTime) {
  const std::pair<float, int> cases[] = {{0.25f, 160}, {0.1f, 400}, {1.0f / 64, 2560}};
  for (const auto& [dt, frames] : cases) {
    SCOPED_TRACE(dt);
    Scene1 t;
    t.start(dt);
    t.g.step();
    EXPECT_EQ(t.group().focus_period_frames, frames);
    EXPECT_FLOAT_EQ(t.group().focus_depth_per_frame, 20.0f / frames);
  }
}

TEST_F(KeyboardScene, FocusPointSweepsBackAndForthAndCirclesFrameByFrame) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  start_run();
  KeysGroup& kg = group();
  ks::GameObject& focus = *kg.focus_point;
  ks::GameObject& root = *kg.focus_root;
  // A sweep of 7 frames, so that the turns at its ends show.
  const int S = 7;
  kg.focus_period_frames = S;
  kg.focus_depth_per_frame = 20.0f / S;
  bool forward = kg.focus_moving_out;
  ks::Quat q = root.local_rotation();
  int flips = 0;
  for (int i = 0; i < 30; ++i) {
    g.step();
    const int f = static_cast<int>(g.engine().frame_count() % S);
    if (f == S - 1) {
      forward = !forward;
      ++flips;
    }
    const float a = 20.0f / S * static_cast<float>(forward ? f : S - f) + 10;
    const float h = (a - 10) * 0.4f + 3;
    ASSERT_EQ(kg.focus_moving_out, forward) << i;
    EXPECT_EQ(focus.local_position().x, 0);
    EXPECT_FLOAT_EQ(focus.local_position().y, h) << i;
    EXPECT_FLOAT_EQ(focus.local_position().z, a) << i;
    EXPECT_FLOAT_EQ(kg.focus_height, h);
    // The root turns about its own forward axis by dt x (h - 30) x 1.25 degrees.
    q = q * glm::angleAxis(glm::radians(dt * (h - 30) * 1.25f), ks::Vec3(0, 0, 1));
  }
  EXPECT_GE(flips, 4);
  for (const ks::Vec3 axis : {ks::Vec3(1, 0, 0), ks::Vec3(0, 1, 0), ks::Vec3(0, 0, 1)})
    EXPECT_LT(glm::distance(root.local_rotation() * axis, q * axis), 1e-4f);
}

bool near(const ks::Color& a, const ks::Color& b) {
  return std::abs(a.r - b.r) < 1e-5f && std::abs(a.g - b.g) < 1e-5f &&
         std::abs(a.b - b.b) < 1e-5f && std::abs(a.a - b.a) < 1e-5f;
}

TEST_F(KeyboardScene, ColourCyclePassesEverySecondFrameWithTheTintAndFlashColours) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  start_run();
  KeysGroup& kg = group();
  const ks::Vec3 cube = tc().hero_cube->position();
  auto colours = [&] {
    std::vector<ks::Color> c;
    for (const auto& r : kg.key_renderers) c.push_back(r->mat().color);
    return c;
  };
  enum class Pass { tint, bright, dark };
  // The colour of renderer i after one pass from `from`.
  auto after_pass = [&](Pass p, std::size_t i, const ks::Color& from, float base_hue) {
    const ks::Vec3 pos = kg.key_renderers[i]->object().position();
    const float d = glm::length(ks::Vec2(pos.x - cube.x, pos.y - cube.y));
    if (p == Pass::dark) return ks::move_towards(from, {0, 0, 0, 1}, dt * 8);
    if (p == Pass::bright) {
      const float V = std::max(0.85f - 0.02f * d, 0.1f);
      const float S = std::clamp(0.1f * V + 0.65f - 0.01f * (pos.z - 10), 0.1f, 0.8f);
      return ks::move_towards(from, ks::hsv_to_rgb(ks::frac(base_hue + 0.3f), S, V), dt * 8);
    }
    const float V = std::max(0.9f - 0.015f * d, 0.1f);
    const float S = std::clamp(0.1f * V + 0.8f - 0.01f * (pos.z - 10), 0.1f, 0.9f);
    return ks::move_towards(from, ks::hsv_to_rgb(ks::frac(d * 0.02f + base_hue), S, V), dt * 5);
  };
  // Runs `frames` frames; the passes must come every second frame, `p` for the first `n` of
  // them and the normal tint after.
  auto expect_passes = [&](Pass p, int n, int frames) {
    int passes = 0, last = -1;
    for (int f = 0; f < frames; ++f) {
      const std::vector<ks::Color> before = colours();
      const float base_hue = kg.base_hue;
      g.step();
      std::vector<ks::Color> now = colours();
      // The answer key, once there is one, is painted white again every frame: left out.
      for (std::size_t i = 0; i < now.size(); ++i)
        if (test::board_keys(tc())[i]->is_answer_key) now[i] = before[i];
      if (now == before) continue;
      if (last >= 0) {
        EXPECT_EQ(f - last, 2) << "frame " << f;
      }
      last = f;
      const Pass kind = passes < n ? p : Pass::tint;
      ++passes;
      for (std::size_t i = 0; i < now.size(); ++i)
        ASSERT_TRUE(test::board_keys(tc())[i]->is_answer_key ||
                    near(now[i], after_pass(kind, i, before[i], base_hue)))
            << "pass " << passes << " key " << i;
    }
    EXPECT_EQ(passes, frames / 2);
  };
  expect_passes(Pass::tint, 0, 20);
  kg.flash(true);
  const int bright = test::countdown_steps(0.5f, dt);
  expect_passes(Pass::bright, bright, 2 * bright + 10);
  kg.flash(false);
  const int dark = test::countdown_steps(0.4f, dt);
  expect_passes(Pass::dark, dark, 2 * dark + 10);
  // Every start of the cycle draws a new base hue.
  const float base_hue = kg.base_hue;
  kg.start_colour_cycle();
  EXPECT_NE(kg.base_hue, base_hue);
  EXPECT_GE(kg.base_hue, 0.0f);
  EXPECT_LE(kg.base_hue, 1.0f);
}

TEST_F(KeyboardScene, AnswerKeyHoversAboveTheCubeAndIsThrownBackOnRelease) {
  const float dt = 1.0f / 60;
  start(dt);
  to_waiting();
  start_run();
  BoardKey& k = *test::board_keys(tc())[30];
  ks::GameObject& key = k.object();
  const ks::Vec3 aim = tc().hero_cube->position() + ks::Vec3(0, 1.75f, 0);
  const ks::Quat upright = ks::euler_degrees({0, 180, 0});
  k.set_answer(true);
  EXPECT_TRUE(k.body->is_kinematic);
  for (int f = 0; f < 20; ++f) {
    const ks::Vec3 p = key.position();
    const ks::Quat r = key.rotation();
    g.step();
    const ks::Vec3 want = p + (aim - p) * (3 * dt);
    EXPECT_LT(glm::distance(key.position(), want), 1e-4f) << f;
    const ks::Quat wr = ks::nlerp(r, upright, 3 * dt);
    EXPECT_GT(std::abs(glm::dot(key.rotation(), wr)), 1 - 1e-6f) << f;
  }
  // Released: back into the swarm with x in -10..9, y in 5..9 and z -15, plain face.
  std::set<int> xs, ys;
  for (int round = 0; round < 6; ++round)
    for (const auto& a : test::board_keys(tc())) {
      a->set_answer(true);
      a->set_answer(false);
      const ks::Vec3 v = a->body->velocity();
      EXPECT_FALSE(a->body->is_kinematic);
      EXPECT_EQ(v.x, std::floor(v.x));
      EXPECT_EQ(v.y, std::floor(v.y));
      EXPECT_EQ(v.z, -15);
      xs.insert(static_cast<int>(v.x));
      ys.insert(static_cast<int>(v.y));
      EXPECT_EQ(a->renderer->mat().main_texture, a->plain_face);
    }
  EXPECT_EQ(*xs.begin(), -10);
  EXPECT_EQ(*xs.rbegin(), 9);
  EXPECT_EQ(xs.size(), 20u);
  EXPECT_EQ(*ys.begin(), 5);
  EXPECT_EQ(*ys.rbegin(), 9);
  EXPECT_EQ(ys.size(), 5u);
}

TEST_F(KeyboardScene, AnswerReactionPushesEveryPhysicsStepForItsDuration) {
  const float step = 0.02f;  // one physics step per frame
  struct Case {
    bool right;
    int min_steps, max_steps;
  } cases[] = {{false, test::countdown_steps(0.1f, step), test::countdown_steps(0.1f, step)},
               // a duration drawn from 0.1..0.2 s
               {true, test::countdown_steps(0.1001f, step), test::countdown_steps(0.1999f, step)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right);
    Scene1 t;
    t.start(step);
    t.to_waiting();
    t.start_run();
    const auto keys = test::board_keys(t.tc());
    // No magnet window: only the reaction pushes. Key 0 far off: stopped dead instead.
    ks::Vec3 center(0);
    for (const auto& k : keys) {
      k->pulled = false;
      k->pull_now = false;
    }
    t.g.step();
    const ks::Vec3 focus = t.group().focus_point->position();
    keys[0]->object().set_position(focus + ks::Vec3(0, 0, 101));
    keys[1]->object().set_position(focus + ks::Vec3(0, 96, 0));
    for (const auto& k : keys) center += k->object().position() / 83.0f;
    // The first push comes inside the call (the force pending beside it is the contacts').
    std::vector<float> strength(83, 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      BoardKey& k = *keys[i];
      const ks::Vec3 pos = k.object().position();
      const ks::Vec3 before = k.body->pending_force();
      k.react_to_answer(c.right, center);
      const ks::Vec3 force = k.body->pending_force() - before;
      EXPECT_FALSE(k.pulled);
      if (i == 0) {
        EXPECT_EQ(force, ks::Vec3(0)) << "too far: no push";
        EXPECT_EQ(k.body->velocity(), ks::Vec3(0)) << "and stopped dead";
        continue;
      }
      const ks::Vec3 to = c.right ? focus - pos : center - pos;
      const ks::Vec3 want = glm::normalize(to) * (c.right ? glm::length(force) : -80.0f);
      EXPECT_LT(glm::distance(force, want), 1e-3f) << i;
      strength[i] = glm::length(force);
    }
    // One push per physics step while the duration lasts; the key is loose again at the end
    // of the frame of the last one.
    std::vector<int> steps(83, 0);
    for (int f = 1; f <= 15; ++f) {
      t.g.step();
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (steps[i] == 0 && keys[i]->pulled) steps[i] = f;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_GE(steps[i], c.min_steps) << i;
      EXPECT_LE(steps[i], c.max_steps) << i;
      if (c.right && i > 0) {
        EXPECT_GE(strength[i], 25 - 1e-3f) << i;
        EXPECT_LE(strength[i], 40 + 1e-3f) << i;
      }
    }
    if (c.right) {
      EXPECT_EQ(*std::max_element(steps.begin(), steps.end()), c.max_steps);
      EXPECT_EQ(*std::min_element(steps.begin(), steps.end()), c.min_steps);
      EXPECT_GT(*std::max_element(strength.begin(), strength.end()), 38);
      EXPECT_LT(*std::min_element(strength.begin() + 1, strength.end()), 27);
    }
  }
}

TEST_F(KeyboardScene, ContactPushesAKeyAwayFromAnythingButKeysBelowDepth1) {
  start();
  to_waiting();
  start_run();
  BoardKey& k = *test::board_keys(tc())[12];
  ks::GameObject& cube = *tc().hero_cube;
  ks::GameObject& other_key = test::board_keys(tc())[13]->object();
  struct Case {
    float z;
    bool with_key;
    bool pushed;
  } cases[] = {{0.5f, false, true},
               {-3, false, true},
               {1, false, false},
               {1.5f, false, false},
               {0.5f, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.z << (c.with_key ? " key" : " cube"));
    ks::GameObject& other = c.with_key ? other_key : cube;
    k.object().set_position(other.position() + ks::Vec3(3, 4, 0));
    ks::Vec3 p = k.object().position();
    p.z = c.z;
    k.object().set_position(p);
    const ks::Vec3 before = k.body->pending_force();
    k.on_contact_stay(other);
    const ks::Vec3 added = k.body->pending_force() - before;
    const ks::Vec3 away = glm::normalize(p - other.position()) * 200.0f;
    EXPECT_LT(glm::distance(added, c.pushed ? away : ks::Vec3(0)), 1e-3f);
  }
}

TEST_F(KeyboardScene, ReturningKeyTellsTheRunSoonGathersAndSlotsBackExactly) {
  const float dt = 0.02f;
  g.put_int("5", 1);  // collected, shown with its stock face on the board
  start(dt);
  to_waiting();
  start_run();
  g.step();
  BoardKey& k = *test::board_keys(tc())[5];
  ks::GameObject& key = k.object();
  ASSERT_NE(k.own_face, k.plain_face);
  k.renderer->mat().color = {0.2f, 0.3f, 0.4f, 0.5f};
  group().colour_cycle_on = false;  // the end of a run stops the colour cycle first
  tc().state().key_is_back = false;
  k.go_back();
  EXPECT_EQ(key.parent(), k.home_parent);
  EXPECT_TRUE(k.body->is_kinematic);
  // Gathering 10 units in front of its place by factor 6; the run hears of it at the first
  // step below 0.45 s left.
  const ks::Vec3 gather = k.home_position - ks::Vec3(0, 0, 10);
  float T = 0.5f - dt;  // the first step ran inside the call
  int told_at = 0;
  EXPECT_FALSE(tc().state().key_is_back);
  for (int step = 2; T > 0; ++step) {
    const ks::Vec3 p = key.local_position();
    g.step();
    T -= dt;
    if (told_at == 0 && T < 0.45f) told_at = step;
    EXPECT_LT(glm::distance(key.local_position(), p + (gather - p) * (6 * dt)), 1e-4f) << step;
    EXPECT_EQ(tc().state().key_is_back, told_at != 0) << step;
  }
  EXPECT_EQ(told_at, 3);
  // Then slotting in, and at the end exactly in place, white, with its own face.
  int settle = 0;
  for (; T < 0.5f; T += dt) ++settle;
  g.step(settle);
  EXPECT_NE(key.local_position(), k.home_position) << "still settling";
  g.step();
  EXPECT_EQ(key.local_position(), k.home_position);
  EXPECT_EQ(key.local_rotation(), k.home_rotation);
  EXPECT_EQ(k.renderer->mat().color, (ks::Color{1, 1, 1, 1}));
  EXPECT_EQ(k.renderer->mat().main_texture, k.own_face);
}

TEST_F(KeyboardScene, FocusTurnsFasterAfterARightAnswerAndSettlesBack) {
  start();
  to_waiting();
  start_run();
  group().focus_spin_speed = 1.5f;
  g.step(60);
  EXPECT_NEAR(group().focus_spin_speed, 1.4f, 0.01f);
  g.step(400);
  const float settled = group().focus_spin_speed;
  EXPECT_LE(settled, 1.0f);
  EXPECT_GT(settled, 1.0f - 0.1f / 60 - 1e-5f);  // stops at the first value not above 1
  g.step(60);
  EXPECT_EQ(group().focus_spin_speed, settled);
}

TEST_F(KeyboardScene, ColourCycleTurnsTheHueOneNotchPerPassAndNotDuringFlashes) {
  start();
  to_waiting();
  start_run();
  g.step(4);
  auto notch = [](float a, float b) { return ks::frac(b - a + 1.0f); };
  // Several requests between two passes: one notch.
  float h = group().base_hue;
  group().step_hue();
  group().step_hue();
  g.step(2);
  EXPECT_NEAR(notch(h, group().base_hue), 0.024317f, 1e-5f);
  EXPECT_FALSE(tc().state().hue_step_pending);
  // During the bright flash the request is cleared and the hue stays.
  h = group().base_hue;
  group().flash(true);
  group().step_hue();
  g.step(2);
  EXPECT_EQ(group().base_hue, h);
  EXPECT_FALSE(tc().state().hue_step_pending);
  // With both flash timers running only the dark one runs down.
  group().flash(false);
  const float pure = tc().state().bright_flash_time;
  g.step(4);
  EXPECT_LT(tc().state().dark_flash_time, 0.4f);
  EXPECT_EQ(tc().state().bright_flash_time, pure);
  // The dark flash darkens every key.
  g.step(20);
  for (const auto& r : group().key_renderers) {
    if (test::answer_board_key(tc()) && r == test::answer_board_key(tc())->renderer)
      continue;  // lit
    EXPECT_LT(r->mat().color.r, 0.6f);
  }
}

}  // namespace
