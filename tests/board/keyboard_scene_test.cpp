// The keyboard scene from its opening to the swarm, played headless on the real scene "1"
// with a fixed frame time and a seeded random source.
#include <gtest/gtest.h>

#include "board/key_action.h"
#include "board/keyboard_layout.h"
#include "board/keys_group.h"
#include "effects/cam_ctrl.h"
#include "platform/input.h"
#include "platform/png.h"
#include "platform/sdl/input_sdl.h"
#include "platform/widgets.h"
#include "progress/progress.h"
#include "progress/tex_collector.h"
#include "run/touch_ctrl.h"
#include "support/game_run.h"

namespace {

using game::Key_Action;
using game::Keys_Group;
using game::Touch_Ctrl;
using test::GameRun;

// One run of scene "1" and the handles a test needs.
struct Scene1 {
  void start(float dt = 1.0f / 60.0f, int w = 1080, int h = 1920) {
    GameRun::Options o;
    o.scene = "1";
    o.dt = dt;
    o.seed = 7;
    o.screen_w = w;
    o.screen_h = h;
    g.start(o);
  }
  Touch_Ctrl& tc() { return *g.engine().scene().find_component<Touch_Ctrl>(); }
  Keys_Group& group() { return *g.engine().scene().find_component<Keys_Group>(); }
  int count_named(const std::string& suffix) {
    int n = 0;
    for (ks::GameObject* o : g.engine().scene().all_objects())
      if (o->name().size() > suffix.size() &&
          o->name().compare(o->name().size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    return n;
  }
  // Runs until the keyboard is built and the start button armed.
  void build() {
    ASSERT_GT(g.step_until([&] { return tc().can_wait_first_touch; }, 400), 0);
  }
  // Presses the start button and runs to the end of the intro.
  void start_run() {
    g.tap("/Canvas/StartBtn");
    ASSERT_GT(g.step_until([&] { return tc().can_keys_mag; }, 400), 0);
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
  GameRun g;
};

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
    if (tc().can_wait_first_touch) armed.push_back(frame);
  }
  EXPECT_EQ(roots, 83);
  EXPECT_EQ(keys, 83);
  ASSERT_FALSE(armed.empty());
  EXPECT_EQ(armed.front(), last_key_frame + 2) << "armed two frame ends after the last key";

  ASSERT_EQ(tc().m_Key_Actions.size(), 83u);
  for (int i = 0; i < 83; ++i) {
    ASSERT_TRUE(tc().m_Key_Actions[i]);
    EXPECT_EQ(tc().m_Key_Actions[i]->object().name(), std::to_string(i) + "_key");
    EXPECT_EQ(tc().m_Key_Actions[i]->key_number(), i);
    const ks::Vec3 place = g.get("/Keyboard/keys_pos").child(i).local_position();
    EXPECT_EQ(tc().m_Key_Actions[i]->object().local_position(), place);
    EXPECT_EQ(g.get("/Keyboard/" + std::to_string(i) + "_key_root").local_position(), place);
  }
  EXPECT_EQ(group().group_rend.size(), 83u);
  EXPECT_EQ(tc().keyboard_name, "keyboard");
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
  build();
  g.step(3);
  auto* texs = g.engine().scene().find_component<game::Tex_Collector>();
  auto face = [&](int n) { return tc().m_Key_Actions[n]->rend->mat().main_texture; };
  ASSERT_TRUE(face(5));
  EXPECT_EQ(face(5)->get_pixel(10, 10), (ks::Rgba8{200, 10, 10, 255}));
  EXPECT_EQ(face(6), texs->texture(6));
  EXPECT_EQ(face(7), tc().m_Key_Actions[7]->key0_tex);
  EXPECT_EQ(face(8), tc().m_Key_Actions[8]->key0_tex);
  EXPECT_EQ(face(0), tc().m_Key_Actions[0]->key0_tex);
  EXPECT_EQ(tc().keyboard_name, "keyboard@1");
  ks::GameObject& body = g.get("/Keyboard/keyboard@1");
  EXPECT_EQ(body.get<ks::MeshRenderer>()->mat().main_texture->get_pixel(3, 3),
            (ks::Rgba8{90, 60, 30, 255}));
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
    t.build();
    auto* texs = t.g.engine().scene().find_component<game::Tex_Collector>();
    ks::TexturePtr shown =
        t.g.get("/Keyboard/keyboard").get<ks::MeshRenderer>()->mat().main_texture;
    const std::string what = c.expect;
    if (what == "scene") {
      EXPECT_EQ(shown, scene_face);
    } else if (what == "template") {
      EXPECT_EQ(shown, texs->texture(83));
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
    EXPECT_EQ(t.tc().step_num, steps) << stored;
    EXPECT_EQ(t.tc().now_collecting_key_num, stored == 0 ? 1 : stored);
  }
}

TEST_F(KeyboardScene, AStoredSuffixThatIsNotOneMeansTheFirstSetForTheRunToo) {
  g.put_string("keyboard_num", "@01");
  g.put_int("now_collecting_key_num", 5);
  g.put_int("now_collecting_key_num@01", 40);
  start();
  g.step();
  EXPECT_EQ(tc().keyboard_num_str, "");
  EXPECT_EQ(tc().step_num, 15) << "the run's length comes from the set the keyboard shows";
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
  g.tap("/Canvas/StartBtn");
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == "1"; }, 60), 0);
  // The keyboard scene: the run controller, the keys group and all 83 keys read it.
  auto built = [&] {
    return g.engine().scene().find_component<Touch_Ctrl>()->can_wait_first_touch;
  };
  ASSERT_GT(g.step_until(built, 400), 0);
  EXPECT_EQ(said(), 2);
  g.engine().load_scene("1");
  g.step();
  ASSERT_GT(g.step_until(built, 400), 0);
  EXPECT_EQ(said(), 3);
}

TEST_F(KeyboardScene, ASquareCameraWithoutARigIsAnErrorNotACrash) {
  start();
  g.get("/CamFollow/camroot/Squard_cam").set_parent(nullptr);
  std::string error;
  try {
    g.step(3);
  } catch (const std::runtime_error& e) {  // errors are rethrown in test runs
    error = e.what();
  }
  EXPECT_NE(error.find("/Squard_cam is not under a camera rig"), std::string::npos) << error;
}

TEST_F(KeyboardScene, StartButtonBeforeTheKeyboardIsBuiltChangesNothing) {
  start();
  g.step(40);  // the transition is over, the keys are being built
  ASSERT_FALSE(tc().can_wait_first_touch);
  g.tap("/Canvas/StartBtn");
  EXPECT_FALSE(tc().has_first_touch);
  EXPECT_TRUE(g.get("/Canvas/StartBtn").active_self());
  build();
  g.tap("/Canvas/StartBtn");
  EXPECT_TRUE(tc().has_first_touch);
  EXPECT_FALSE(g.get("/Canvas/StartBtn").active_self());
}

TEST_F(KeyboardScene, TheMaskPanelTakesTheTouchesWhileShown) {
  start();
  g.step(2);  // the opening: the panel covers the screen and shrinks away
  ASSERT_TRUE(g.get("/Canvas/MaskPanel").active_self());
  const ks::Vec2 p = g.screen_point("/Canvas/StartBtn");
  const ks::Button& btn = *g.get("/Canvas/StartBtn").get<ks::Button>();
  g.finger_down(5, p);
  g.step();
  EXPECT_FALSE(btn.pressed());
  g.finger_up(5, p);
  g.step();
  build();
  ASSERT_FALSE(g.get("/Canvas/MaskPanel").active_self());
  tc().Switch_Mask_Panel(true);  // the way out of the scene, after a choice
  g.tap("/Canvas/StartBtn");
  EXPECT_FALSE(tc().has_first_touch);
  EXPECT_TRUE(g.get("/Canvas/StartBtn").active_self());
}

TEST_F(KeyboardScene, IntroLastsOneAndAHalfSecondsAtAnyFrameRate) {
  for (const float fps : {30.0f, 60.0f}) {
    Scene1 t;
    t.start(1.0f / fps);
    t.build();
    t.g.tap("/Canvas/StartBtn");
    ASSERT_TRUE(t.tc().has_first_touch);
    const double pressed = t.g.engine().game_time();
    ASSERT_GT(t.g.step_until([&] { return t.tc().can_keys_mag; }, 400), 0);
    // The intro ends in the first frame whose time reaches 1.5 s after the press's frame.
    EXPECT_NEAR(t.g.engine().game_time() - pressed, 1.5, 1.0 / fps + 1e-4) << fps;
    const ks::Camera& ui = *t.tc().UI_cam;
    EXPECT_FALSE(ui.orthographic);
    const ks::GameObject& camroot = *t.tc().Squard_cam->object().parent();
    EXPECT_EQ(camroot.local_rotation(), ks::identity_rotation());
    EXPECT_TRUE(t.tc().can_cube_rot);
    EXPECT_TRUE(t.group().can_group_clr);
  }
}

TEST_F(KeyboardScene, AfterTheIntroEveryKeyIsLooseAndPulledOnlyInBursts) {
  start();
  build();
  start_run();
  g.step(2);
  for (const auto& k : tc().m_Key_Actions) {
    EXPECT_EQ(k->object().parent(), nullptr);
    EXPECT_FALSE(k->rig->is_kinematic);
    EXPECT_EQ(k->rend->mat().main_texture, k->key0_tex);
    EXPECT_TRUE(k->can_mag_by);
  }
  // The pull is on exactly in the magnet windows: the first four frames of every period
  // (frame counter modulo the period), and each window's first frame redraws the period
  // from 40..79.
  int windows = 0;
  for (int f = 0; f < 300; ++f) {
    std::vector<int> period(83);
    for (int i = 0; i < 83; ++i) period[i] = tc().m_Key_Actions[i]->random_active_tim_fac;
    g.step();
    const auto frame = g.engine().frame_count();
    for (int i = 0; i < 83; ++i) {
      const Key_Action& k = *tc().m_Key_Actions[i];
      const auto r = frame % static_cast<std::uint64_t>(period[i]);
      ASSERT_EQ(k.can_step_mag, r <= 3) << "key " << i << " frame " << frame;
      if (r == 0) {
        EXPECT_GE(k.random_active_tim_fac, 40);
        EXPECT_LT(k.random_active_tim_fac, 80);
      } else {
        EXPECT_EQ(k.random_active_tim_fac, period[i]);
      }
      windows += k.can_step_mag;
    }
  }
  EXPECT_LT(windows, 83 * 300 / 5) << "the pull is on only now and then";
  // The swarm stays around the focus point rather than flying off.
  const ks::Vec3 focus = g.engine().scene().find_with_tag("key_focus")->position();
  int near = 0;
  for (const auto& k : tc().m_Key_Actions)
    near += glm::distance(k->object().position(), focus) < 25;
  EXPECT_GT(near, 60);
}

TEST_F(KeyboardScene, SweepLengthAtAFrameTimeOfZeroUsesTheTargetFrameRate) {
  start(0.0f);
  g.step(3);
  EXPECT_EQ(group().sec_frame_count, 60 * 40);
  EXPECT_FLOAT_EQ(group().key_focus_trans_move_forward_dis_fac, 20.0f / 2400);
}

TEST_F(KeyboardScene, PinchZoomIsClampedAndPansTheRig) {
  start();
  build();
  const float start_size = tc().UI_cam->orthographic_size;
  // Spread two fingers far apart: the view zooms in, never below 0.5.
  g.finger_down(1, {500, 900});
  g.finger_down(2, {580, 900});
  g.step();
  for (int i = 0; i < 30; ++i) {
    g.finger_move(1, {500.0f - 40 * i, 900});
    g.finger_move(2, {580.0f + 40 * i, 900});
    g.step();
  }
  EXPECT_LT(tc().UI_cam->orthographic_size, start_size);
  EXPECT_GE(tc().UI_cam->orthographic_size, 0.5f);
  // Bring them together: the view zooms out, never above 30.
  for (int i = 0; i < 60; ++i) {
    g.finger_move(1, {std::min(540.0f, -700.0f + 40 * i), 900});
    g.finger_move(2, {std::max(541.0f, 1780.0f - 40 * i), 900});
    g.step();
  }
  g.finger_up(1, {540, 900});
  g.finger_up(2, {541, 900});
  g.step(2);
  EXPECT_LE(tc().UI_cam->orthographic_size, 30.0f);
  EXPECT_GE(tc().UI_cam->orthographic_size, 0.5f);

  // A two-finger drag to the right moves the pan target up (the axes are crossed).
  const float y0 = tc().cam_dele->position().y;
  g.finger_down(1, {400, 800});
  g.finger_down(2, {600, 800});
  g.step();
  for (int i = 1; i <= 10; ++i) {
    g.finger_move(1, {400.0f + 20 * i, 800});
    g.finger_move(2, {600.0f + 20 * i, 800});
    g.step();
  }
  EXPECT_GT(tc().cam_dele->position().y, y0);
}

// The waiting view lays the wide keyboard along the tall screen: the rig starts a quarter
// turn about the view axis, so the keyboard's x runs up the screen and fills its height.
TEST_F(KeyboardScene, WaitingViewLaysTheKeyboardAlongTheScreenAndPansWithTheFingers) {
  start();
  build();
  const ks::Camera& cam = *tc().UI_cam;
  auto on_screen = [&](const Key_Action* k) {
    return cam.world_to_screen_point(k->object().position());
  };
  float low = 1e9f, high = -1e9f, left = 1e9f, right = -1e9f;
  const Key_Action* first = &*tc().m_Key_Actions.front();
  const Key_Action* lowest_x = first;
  for (const auto& k : tc().m_Key_Actions) {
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
  // 200 up. The rig follows the crossed pan by 10 units per screen width, that is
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
    g.step(120);  // the rig glides to the pan target
    const ks::Vec3 after = on_screen(first);
    EXPECT_NEAR(after.x - before.x, d.moved.x, 0.5f);
    EXPECT_NEAR(after.y - before.y, d.moved.y, 0.5f);
  }
}

// The mouse wheel through the desktop's two virtual fingers: each notch is the same short
// pinch, 8 % of the screen's width, which the waiting view turns into 0.4 units of size.
TEST_F(KeyboardScene, EachWheelNotchZoomsTheWaitingViewByTheSameStep) {
  start();
  build();
  ks::Input& input = *g.engine().backend<ks::Input>();
  ks::SdlPointerState pointer;
  auto notch = [&](float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = static_cast<Sint32>(y);
    e.wheel.preciseY = y;
    e.wheel.mouseX = 270;
    e.wheel.mouseY = 480;
    ks::feed_sdl_event(pointer, e, input, 540, 960, 1080, 1920);
  };
  auto frame = [&] {
    ks::advance_sdl_pointer(pointer, input);
    g.step();
  };
  struct Case {
    float notches;
    float size_change;
  };
  for (const Case& c : {Case{1, -0.4f}, Case{-1, 0.4f}, Case{3, -1.2f}, Case{-2, 0.8f}}) {
    SCOPED_TRACE(c.notches);
    const float before = tc().UI_cam->orthographic_size;
    notch(c.notches);
    for (int i = 0; i < 10; ++i) frame();  // the pinch runs and lifts
    EXPECT_FALSE(pointer.gesture_active());
    EXPECT_NEAR(tc().UI_cam->orthographic_size - before, c.size_change, 1e-4);
  }
}

TEST_F(KeyboardScene, CameraFollowParksTheSquareViewAndSlidesItIn) {
  for (const auto& [w, h] : {std::pair{1080, 1920}, std::pair{1920, 1080}}) {
    Scene1 t;
    t.start(1.0f / 60, w, h);
    t.g.step();
    const ks::ViewRect v = t.tc().Squard_cam->viewport;
    EXPECT_FLOAT_EQ(v.x, -1);
    EXPECT_FLOAT_EQ(v.w, 1);
    EXPECT_FLOAT_EQ(v.h, static_cast<float>(w) / h);
    EXPECT_FLOAT_EQ(v.y, (h - w) * 0.5f / h);  // below 0 on a wide screen
    auto* cam = t.g.engine().scene().find_component<game::Cam_Ctrl>();
    EXPECT_FALSE(cam->can_cam_action);
    t.build();
    t.g.tap("/Canvas/StartBtn");
    EXPECT_TRUE(cam->can_cam_action);
    t.g.step(31);
    EXPECT_FLOAT_EQ(t.tc().Squard_cam->viewport.x, 0);
  }
}

TEST_F(KeyboardScene, FocusTurnsFasterAfterARightAnswerAndSettlesBack) {
  start();
  build();
  start_run();
  group().key_focus_root_trans_rot_speed = 1.5f;
  g.step(60);
  EXPECT_NEAR(group().key_focus_root_trans_rot_speed, 1.4f, 0.01f);
  g.step(400);
  const float settled = group().key_focus_root_trans_rot_speed;
  EXPECT_LE(settled, 1.0f);
  EXPECT_GT(settled, 1.0f - 0.1f / 60 - 1e-5f);  // stops at the first value not above 1
  g.step(60);
  EXPECT_EQ(group().key_focus_root_trans_rot_speed, settled);
}

TEST_F(KeyboardScene, ColourCycleTurnsTheHueOneNotchPerPassAndNotDuringFlashes) {
  start();
  build();
  start_run();
  g.step(4);
  auto notch = [](float a, float b) { return ks::frac(b - a + 1.0f); };
  // Several requests between two passes: one notch.
  float h = group().h0;
  tc().change_group_hsv_h = true;
  tc().change_group_hsv_h = true;
  g.step(2);
  EXPECT_NEAR(notch(h, group().h0), 0.024317f, 1e-5f);
  EXPECT_FALSE(tc().change_group_hsv_h);
  // During the bright flash the request is cleared and the hue stays.
  h = group().h0;
  tc().keys_pure_clr_tim = 0.5f;
  tc().change_group_hsv_h = true;
  g.step(2);
  EXPECT_EQ(group().h0, h);
  EXPECT_FALSE(tc().change_group_hsv_h);
  // With both flash timers running only the dark one runs down.
  tc().keys_black_clr_tim = 0.4f;
  const float pure = tc().keys_pure_clr_tim;
  g.step(4);
  EXPECT_LT(tc().keys_black_clr_tim, 0.4f);
  EXPECT_EQ(tc().keys_pure_clr_tim, pure);
  // The dark flash darkens every key.
  g.step(20);
  for (const auto& r : group().group_rend) EXPECT_LT(r->mat().color.r, 0.6f);
}

}  // namespace
