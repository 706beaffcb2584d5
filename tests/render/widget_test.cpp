// Widgets: layout in canvas space, drawing order, buttons and sliders driven by touches
// through engine frames, and 3D text.
#include <filesystem>
#include <fstream>

#include "render_fixture.h"

namespace rtest {
namespace {

using ks::Vec2;
using ks::Vec3;

// A component with a named operation for bindings.
class Counter : public ks::Component {
 public:
  // The two counts tell different things: `calls` counts how often a binding fired, `total` sums
  // its arguments, so buttons bound with 1, 10 and 100 can be told apart by the sum.
  int total = 0, calls = 0;
  void Add(int n) {
    total += n;
    ++calls;
  }
};

// Widgets are placed in canvas units from the screen centre, but touches and pixel reads are in
// screen pixels with y upwards. At 540 x 960 a widget at (x, y) is centred on pixel (270 + x/2,
// 480 + y/2): (300, 600) lands on (420, 780).
struct WidgetFixture : RenderFixture {
  void SetUp() override { open(540, 960); }  // canvas scale 0.5
  // Hides the base version so that a test reopening the engine also gets the Counter type
  // registered and a new counter starting from zero. Tests looping over cases rely on this to
  // check counts per case.
  void open(int w, int h) {
    RenderFixture::open(w, h);
    engine->register_component<Counter>("Counter").method("Add", &Counter::Add);
    counter = &engine->scene().create_object("counter").add<Counter>();
  }
  // Not owned: it points into the current engine's scene, and open() sets it again.
  Counter* counter = nullptr;

  // Takes the current `counter` as its target, so it must be called after open(), and its bindings
  // belong to that engine's scene.
  ks::Binding add(int n) const {
    ks::Binding b;
    b.target = ks::ComponentRef(counter);
    b.method = engine->type<Counter>()->method("Add");
    b.args = {n};
    return b;
  }
  // A widget of `size` canvas units with its pivot `pos` units from the screen centre.
  ks::GameObject& widget(const char* name, Vec2 pos, Vec2 size, ks::GameObject* parent = nullptr) {
    ks::GameObject& o = engine->scene().create_object(name, parent);
    auto& rt = o.add<ks::RectTransform>();
    rt.anchored_position = pos;
    rt.size_delta = size;
    return o;
  }
  // The default size covers 100 x 50 px. A test that needs another amount assigns `on_click`
  // instead of pushing to it, which drops the binding to Add(1) made here.
  ks::Button& button(Vec2 pos, Vec2 size = {200, 100}) {
    ks::GameObject& o = widget("button", pos, size);
    o.add<ks::RawImage>().color = {0, 1, 0, 1};
    auto& b = o.add<ks::Button>();
    b.on_click.push_back(add(1));
    return b;
  }
  void frame() { engine->run_frame(1.0f / 60); }
  // A frame runs after each event so that the press, the move and the lift are handled one by one;
  // a further frame then runs with the finger already up. It uses finger 0, so other fingers can
  // stay down across a tap.
  void tap(Vec2 down, Vec2 up, bool cancel = false) {
    input->finger_down(0, down);
    frame();
    input->finger_move(0, up);
    frame();
    input->finger_up(0, up, cancel);
    frame();
    frame();
  }
};

TEST_F(WidgetFixture, RectTransformAnchorsScaleToTheScreen) {
  struct Case {
    int w, h;
    Vec2 amin, amax, pos, size;
    Vec2 px_min, px_max;  // expected screen rectangle
  };
  const Case cases[] = {
      // Fixed size at the centre; 540 x 960 is the reference screen at half scale.
      {540, 960, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {200, 100}, {220, 455}, {320, 505}},
      // Stretched over the lower half.
      {540, 960, {0, 0}, {1, 0.5f}, {0, 0}, {0, 0}, {0, 0}, {540, 480}},
      // Anchored to the top-right corner, moved in.
      {540, 960, {1, 1}, {1, 1}, {-100, -100}, {200, 200}, {440, 860}, {540, 960}},
      // A wide screen: the scale fits the height, the canvas grows sideways.
      {1920, 960, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {1920, 960}},
      {1920, 960, {0.5f, 0}, {0.5f, 0}, {0, 50}, {100, 100}, {935, 0}, {985, 50}},
  };
  // The top-right case, traced: the canvas is 1080 x 1920, so the pivot is at (980, 1820) and the
  // 200-unit square spans (880, 1720) to (1080, 1920), half of which is (440, 860) to (540, 960).
  // In the last case the canvas is 3840 x 1920 and x spans 1870 to 1970, or 935 to 985 px.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " anchors " << c.amin.x << ","
                                    << c.amin.y << " " << c.amax.x << "," << c.amax.y);
    open(c.w, c.h);
    ks::GameObject& o = widget("w", c.pos, c.size);
    auto& rt = *o.get<ks::RectTransform>();
    rt.anchor_min = c.amin;
    rt.anchor_max = c.amax;
    // The anchors were changed after the widget was made and no frame runs here, so the layout is
    // asked for directly before the corners are read.
    rt.layout_from_root();
    Vec2 corners[4];
    rt.screen_corners(corners);
    // Corner 0 is the one with the smallest x and y, corner 2 the opposite one, so these two fix
    // the whole rectangle.
    EXPECT_NEAR(corners[0].x, c.px_min.x, 0.01f);
    EXPECT_NEAR(corners[0].y, c.px_min.y, 0.01f);
    EXPECT_NEAR(corners[2].x, c.px_max.x, 0.01f);
    EXPECT_NEAR(corners[2].y, c.px_max.y, 0.01f);
  }
}

// Layout must not undo a move made through the object: the next frame turns the new world position
// back into `anchored_position`, here (640, 910) - (540, 960) = (100, -50).
TEST_F(WidgetFixture, MovingAWidgetObjectKeepsTheMove) {
  ks::GameObject& o = widget("w", {0, 0}, {100, 100});
  auto& rt = *o.get<ks::RectTransform>();
  rt.layout_from_root();
  EXPECT_EQ(o.position(), Vec3(540, 960, 0)) << "world position: the pivot in canvas units";
  o.set_position(o.position() + Vec3(100, -50, 0));
  frame();
  EXPECT_EQ(rt.anchored_position, Vec2(100, -50));
  EXPECT_EQ(o.position(), Vec3(640, 910, 0));
  // A child follows its parent's move and scale.
  ks::GameObject& child = widget("c", {50, 0}, {20, 20}, &o);
  o.set_local_scale({0.5f, 0.5f, 1});
  frame();
  // The child's offset of 50 units is halved by the parent's scale and added to the parent's moved
  // position of 640.
  EXPECT_NEAR(child.position().x, 640 + 25, 1e-3f);
}

TEST_F(WidgetFixture, WidgetsDrawInHierarchyOrderOverTheCameras) {
  ks::Camera& cam = camera({0, 0, -5}, true, 1);
  cam.background_color = {0, 0, 1, 1};
  ks::GameObject& panel = widget("panel", {0, 0}, {400, 400});
  panel.add<ks::RawImage>().color = {1, 0, 0, 1};
  ks::GameObject& child = widget("child", {0, 0}, {100, 100}, &panel);
  child.add<ks::RawImage>().color = {0, 1, 0, 1};
  draw();
  EXPECT_EQ(at(270, 480), kGreen) << "the child over its parent";
  // The panel is 200 px wide (x 170 to 370) and the child 50 px (245 to 295), so x = 330 is on the
  // panel but beside the child.
  EXPECT_EQ(at(270 + 60, 480), kRed);
  EXPECT_EQ(at(10, 10), kBlue) << "the camera's view around the widgets";
  panel.set_active(false);
  draw();
  EXPECT_EQ(at(270, 480), kBlue) << "an inactive parent hides its children";
  panel.set_active(true);
  // Unlike the step before, the panel stays active here; the scale alone must make it and its
  // child vanish.
  panel.set_local_scale({0, 0, 0});
  draw();
  EXPECT_EQ(at(270, 480), kBlue) << "scaled to nothing";
  // A texture on a raw image shows upright: row 0 at the top.
  panel.set_local_scale({1, 1, 1});
  // The child would cover the middle of the panel, and the panel's red would tint the texture, so
  // both are put out of the way before the picture is checked.
  child.set_active(false);
  panel.get<ks::RawImage>()->texture = quadrant_texture();
  panel.get<ks::RawImage>()->color = {1, 1, 1, 1};
  draw();
  EXPECT_EQ(at(270 - 60, 480 + 60), kRed);
  EXPECT_EQ(at(270 + 60, 480 - 60), kWhite);
}

// A click needs a press that begins on the button and a lift that is still on it. A press is
// paired with one release even when the touch is dragged away or cancelled, which gives no click.
TEST_F(WidgetFixture, ButtonClicksAndPressesFollowTheTouch) {
  struct Case {
    const char* what;
    Vec2 down, up;
    bool interactable, cancel;
    int clicks, presses, releases;
  };
  // The button is 100 x 50 px around the screen centre (270, 480).
  const Case cases[] = {
      {"tap inside", {270, 480}, {280, 490}, true, false, 1, 1, 1},
      {"drag out before lifting", {270, 480}, {270, 700}, true, false, 0, 1, 1},
      {"begin outside, lift inside", {270, 700}, {270, 480}, true, false, 0, 0, 0},
      {"not interactable", {270, 480}, {270, 480}, false, false, 0, 0, 0},
      {"cancelled", {270, 480}, {270, 480}, true, true, 0, 1, 1},
      {"edge of the rectangle", {221, 456}, {221, 456}, true, false, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reopening gives a new scene without the previous case's button and a counter at zero.
    open(540, 960);
    ks::Button& b = button({0, 0});
    b.interactable = c.interactable;
    int presses = 0, releases = 0;
    b.add_press_listener([&] { ++presses; });
    b.add_release_listener([&] { ++releases; });
    // The edge case touches (221, 456), one pixel inside the corner of a button spanning x 220 to
    // 320 and y 455 to 505.
    tap(c.down, c.up, c.cancel);
    EXPECT_EQ(counter->calls, c.clicks);
    EXPECT_EQ(presses, c.presses);
    EXPECT_EQ(releases, c.releases);
    EXPECT_FALSE(b.pressed());
  }
}

TEST_F(WidgetFixture, TheGameStillSeesTouchesOnButtons) {
  ks::Button& b = button({0, 0});
  input->finger_down(3, {270, 480});
  frame();
  EXPECT_TRUE(b.pressed());
  EXPECT_EQ(input->touch_count(), 1);
  // The answer is kept per finger: finger 3 went down on the button, finger 4 never touched the
  // screen. The game can therefore tell a widget's touch from its own although both stay in the
  // touch list.
  EXPECT_TRUE(engine->backend<ks::WidgetEvents>()->over_widget(3));
  EXPECT_FALSE(engine->backend<ks::WidgetEvents>()->over_widget(4));
  input->finger_up(3, {270, 480});
  frame();
  EXPECT_EQ(counter->calls, 1);
}

// `under` spans x 220 to 320 and `over` 245 to 345, so x = 300 is on both and x = 230 on `under`
// alone. The running total shows who was clicked: 1, then 1 + 10 = 11.
TEST_F(WidgetFixture, TheTopmostWidgetTakesThePress) {
  ks::Button& under = button({0, 0});
  under.on_click = {add(10)};
  ks::Button& over = button({50, 0});  // later in the hierarchy: drawn over `under`
  over.on_click = {add(1)};
  tap({300, 480}, {300, 480});  // where both overlap
  EXPECT_EQ(counter->total, 1);
  tap({230, 480}, {230, 480});  // only `under`
  EXPECT_EQ(counter->total, 11);
  // A panel that blocks touches shields what is under it; one that does not, does not.
  ks::GameObject& panel = widget("panel", {0, 0}, {1080, 1920});
  auto& img = panel.add<ks::RawImage>();
  // The panel covers the whole screen, yet with `blocks_touches` left at its default the tap goes
  // through to `under`: 11 + 10 = 21.
  tap({230, 480}, {230, 480});
  EXPECT_EQ(counter->total, 21);
  img.blocks_touches = true;
  tap({230, 480}, {230, 480});
  EXPECT_EQ(counter->total, 21);
  input->finger_down(2, {230, 480});
  frame();
  // A blocking image counts as a widget for the game although it has no button to press.
  EXPECT_TRUE(engine->backend<ks::WidgetEvents>()->over_widget(2)) << "the panel took it";
  input->finger_up(2, {230, 480});
  frame();
}

TEST_F(WidgetFixture, AFullScreenPanelTakesEveryTouchWhileShown) {
  ks::Button& under = button({300, 600});  // far from the screen's centre
  under.on_click = {add(10)};
  ks::Button& held = button({-300, -600});
  held.on_click = {add(100)};
  ks::GameObject& panel = widget("panel", {0, 0}, {2400, 2400});
  panel.add<ks::RawImage>().takes_all_touches = true;
  ks::Button& over = button({0, 0});  // drawn over the panel
  over.on_click = {add(1)};
  const Vec2 at_under{420, 780}, at_held{120, 180};

  // The panel starts hidden so that finger 1 can press `held` first; with the panel up that touch
  // would have been taken.
  panel.set_active(false);
  input->finger_down(1, at_held);  // held from before the panel comes up
  frame();
  ASSERT_TRUE(held.pressed());
  panel.set_active(true);
  // At scale 0.1 the panel is 120 px wide around the centre, far from the tap at (420, 780), and
  // at 0 it covers nothing. The touch must be taken all the same, so the ordinary hit test does
  // not decide here.
  for (const float scale : {1.0f, 0.1f, 0.0f}) {  // a growing mask: its size does not matter
    SCOPED_TRACE(scale);
    panel.set_local_scale({scale, scale, 1});
    tap(at_under, at_under);
    EXPECT_FALSE(under.pressed());
    EXPECT_EQ(counter->total, 0);
  }
  tap({270, 480}, {270, 480});
  EXPECT_EQ(counter->total, 1) << "a widget drawn over the panel still takes its touches";
  ks::WidgetEvents& events = *engine->backend<ks::WidgetEvents>();
  // The loop left the panel at scale 0, so it is `takes_all_touches` and not the panel's area that
  // claims finger 7. The claim ends once the lift has been handled.
  input->finger_down(7, {500, 100});  // the game hears the panel has it
  frame();
  EXPECT_TRUE(events.over_widget(7));
  input->finger_up(7, {500, 100});
  frame();
  EXPECT_FALSE(events.over_widget(7));
  // Finger 1 lifts right on `held`, which would be a click without the panel; the press ends but
  // the total stays at 1.
  input->finger_up(1, at_held);
  frame();
  EXPECT_FALSE(held.pressed());
  EXPECT_EQ(counter->total, 1) << "a press from before the panel is no click under it";

  panel.set_active(false);
  tap(at_under, at_under);
  // The earlier total of 1 plus 10 from `under`, which is reachable again.
  EXPECT_EQ(counter->total, 11) << "a hidden panel takes nothing";
  input->finger_down(7, {500, 100});
  frame();
  EXPECT_FALSE(events.over_widget(7));
  input->finger_up(7, {500, 100});
  frame();
}

// Under a shown full-screen panel the game reads no touch at all, wherever it lands: a
// touch held from before ends for the game as cancelled, one begun while the panel is up
// stays the panel's until it lifts, even after the panel is gone; the widgets on the panel
// work as before.
TEST_F(WidgetFixture, UnderAFullScreenPanelTheGameSeesNoTouch) {
  using P = ks::TouchPhase;
  ks::GameObject& panel = widget("panel", {0, 0}, {1080, 1920});
  panel.add<ks::RawImage>().takes_all_touches = true;
  ks::Button& over = button({0, 0});  // drawn over the panel
  over.on_click = {add(1)};
  panel.set_active(false);
  input->finger_down(1, {100, 100});
  frame();
  ASSERT_EQ(input->touch_count(), 1);
  panel.set_active(true);
  // The finger moves in the frame in which the panel appears, yet the game must hear `cancelled`
  // and not a move. The touch is still listed for this one frame so that the game can end what it
  // began.
  input->finger_move(1, {110, 100});
  frame();
  ASSERT_EQ(input->touch_count(), 1);
  EXPECT_EQ(input->touch(0).phase, P::cancelled);
  input->finger_down(2, {400, 900});
  frame();
  EXPECT_EQ(input->touch_count(), 0);
  // Finger 0 taps while fingers 1 and 2 are still down, so the count of 0 afterwards covers all
  // three.
  tap({270, 480}, {270, 480});
  EXPECT_EQ(counter->total, 1) << "the panel's own button";
  EXPECT_EQ(input->touch_count(), 0);
  // Finger 2 is kept down while the panel goes: who owns a touch is settled when it begins, not by
  // what is on screen later. Finger 1, already cancelled, does not come back either.
  panel.set_active(false);
  input->finger_move(2, {420, 900});
  frame();
  EXPECT_EQ(input->touch_count(), 0) << "begun on the panel: still the panel's";
  input->finger_up(1, {110, 100});
  input->finger_up(2, {420, 900});
  frame();
  EXPECT_EQ(input->touch_count(), 0);
  // Only a touch begun after the panel has gone reaches the game, and it starts with a proper
  // `began`.
  input->finger_down(3, {400, 900});
  frame();
  ASSERT_EQ(input->touch_count(), 1) << "the panel is gone";
  EXPECT_EQ(input->touch(0).phase, P::began);
  input->finger_up(3, {400, 900});
  frame();
}

TEST_F(WidgetFixture, ScaledAndMovedButtonsAreHitWhereTheyAreDrawn) {
  ks::Button& b = button({0, 0});
  b.object().set_local_scale({0.5f, 0.5f, 1});  // now 50 x 25 px
  // At half scale the button spans x 245 to 295. The tap at 310 would have hit it at full size,
  // and the one at 290 is still inside.
  tap({310, 480}, {310, 480});
  EXPECT_EQ(counter->calls, 0);
  tap({290, 480}, {290, 480});
  EXPECT_EQ(counter->calls, 1);
  b.object().set_local_scale({0, 0, 0});
  tap({270, 480}, {270, 480});
  EXPECT_EQ(counter->calls, 1) << "a button scaled to nothing cannot be hit";
  b.object().set_local_scale({1, 1, 1});
  // 400 canvas units are 200 px, so the button now spans y 655 to 705, clear of its old place at
  // 455 to 505.
  b.object().set_position(b.object().position() + Vec3(0, 400, 0));  // 200 px up
  tap({270, 680}, {270, 680});
  EXPECT_EQ(counter->calls, 2);
}

TEST_F(WidgetFixture, AButtonThatGoesAwayWhileHeldReportsTheRelease) {
  ks::Button& b = button({0, 0});
  std::vector<std::string> calls;
  b.add_press_listener([&] { calls.push_back("press"); });
  b.add_release_listener([&] { calls.push_back("release"); });
  input->finger_down(0, {270, 480});
  frame();
  b.object().set_active(false);
  // No frame runs between the deactivation and this check: the release is reported from within
  // set_active(), so a listener can undo its press at once.
  EXPECT_EQ(calls, (std::vector<std::string>{"press", "release"}));
  input->finger_up(0, {270, 480});
  frame();
  EXPECT_EQ(counter->calls, 0) << "no click for a button that went away";
}

TEST_F(WidgetFixture, ASceneChangeWhileAButtonIsHeldCallsNothing) {
  ks::Button& b = button({0, 0});
  int releases = 0;
  b.add_release_listener([&] { ++releases; });
  input->finger_down(0, {270, 480});
  frame();
  ASSERT_TRUE(b.pressed());
  // Called directly to test this step without loading a scene. It forgets the press without
  // telling the listeners, and the deactivation below, which reports a release for a held button,
  // then has nothing left to report.
  engine->backend<ks::WidgetEvents>()->scene_clearing(*engine);
  EXPECT_FALSE(b.pressed());
  b.object().set_active(false);
  EXPECT_EQ(releases, 0);
}

TEST_F(WidgetFixture, BindingsFromSceneDataAreCalled) {
  // A scene file with a button whose click calls Counter.Add(5).
  const std::filesystem::path dir = testing::TempDir() + "widget_assets";
  std::filesystem::create_directories(dir / "scenes");
  // The temporary folder may survive from an earlier run, and creating a link that exists already
  // would throw. Removing it deletes the link itself, not the fonts it points to.
  std::filesystem::remove(dir / "fonts");
  std::filesystem::create_directory_symlink(std::filesystem::path(KS_ASSETS_DIR) / "fonts",
                                            dir / "fonts");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the engine reads it.
  std::ofstream(dir / "scenes" / "ui.json") << R"({"objects": [
    {"name": "Counter", "components": [{"type": "Counter"}]},
    {"name": "Canvas", "children": [
      {"name": "Start", "components": [
        {"type": "RectTransform", "size_delta": [300, 120]},
        {"type": "RawImage", "color": [0.2, 0.6, 1, 1]},
        {"type": "Button", "on_click": [
          {"target": "/Counter", "component": "Counter", "call": "Add", "args": [5]}]},
        {"type": "Text", "text": "无", "font_size": 60, "alignment": "middle_center"}]}]}]})";
  ks::EngineConfig cfg;
  cfg.assets_dir = dir;
  cfg.screen_width = 540;
  cfg.screen_height = 960;
  // A new engine is needed for the other assets folder. The fixture's `input` and `renderer` are
  // pointed at the new backends so that tap() and draw() work on it; `counter` is not, so the test
  // looks up the scene's own Counter below.
  engine = std::make_unique<ks::Engine>(cfg);
  input = static_cast<ks::Input*>(&engine->add_backend(std::make_unique<ks::Input>()));
  ks::WindowOptions opt;
  opt.headless = true;
  renderer = &ks::attach_renderer(*engine, opt);
  // The type and its method must be known before the scene is loaded, because the file refers to
  // both by name.
  engine->register_component<Counter>("Counter").method("Add", &Counter::Add);
  engine->load_scene_now("ui");
  tap({270, 480}, {270, 480});
  auto* c = engine->scene().find("Counter")->get<Counter>();
  EXPECT_EQ(c->total, 5);
  draw();
  EXPECT_EQ(engine->scene().find("Start")->get<ks::Text>()->missing_glyphs(), 0);
}

TEST_F(WidgetFixture, BindingsWhoseNamesAreNotStringsAreSceneErrors) {
  ks::LoadContext ctx{*engine, "scenes/ui.json", "/Start", "Button.on_click", {}, {}};
  // The target path exists in the fixture's scene, so the name of the wrong type is what is left
  // to fail in each case.
  ctx.resolve = [&](const std::string& p) { return engine->scene().find(p); };
  const ks::Json cases[] = {
      ks::Json::parse(R"([{"target": "/counter", "component": 5, "call": "Add", "args": [1]}])"),
      ks::Json::parse(
          R"([{"target": "/counter", "component": "Counter", "call": [], "args": [1]}])"),
  };
  for (const ks::Json& j : cases) {
    ks::Bindings b;
    try {
      ks::FieldType<ks::Bindings>::load(j, b, ctx);
      // Reached when the load returns normally. An exception of another type is not caught below
      // and fails the test too, so a plain JSON type error does not pass for a scene error.
      ADD_FAILURE() << "accepted " << j.dump();
    } catch (const ks::SceneError& e) {
      EXPECT_NE(std::string(e.what()).find("scenes/ui.json: /Start: Button.on_click: "),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(WidgetFixture, SlidersNotifyChangesFromCodeAndFromTouches) {
  ks::GameObject& o = widget("slider", {0, 0}, {400, 40});  // 200 px wide: x 170 .. 370
  auto& s = o.add<ks::Slider>();
  std::vector<float> heard;
  s.add_change_listener([&](float v) { heard.push_back(v); });
  s.on_value_changed.push_back(add(1));
  s.set_value(0.25f);
  s.set_value(0.25f);  // no change: no notification
  // The range is 0 to 1 by default, so 7 becomes 1. Of the three calls two change the value, and
  // the listener and the binding each hear exactly those two.
  s.set_value(7);      // clamped to the range
  EXPECT_EQ(heard, (std::vector<float>{0.25f, 1.0f}));
  EXPECT_EQ(counter->calls, 2);
  // Dragging: down at 25 %, move to 75 %, lift there.
  heard.clear();
  // The value follows the finger from the press on: (220 - 170) / 200 = 0.25, then (320 - 170) /
  // 200 = 0.75. The lift at the same place changes nothing, so two notifications are expected.
  input->finger_down(0, {220, 480});
  frame();
  input->finger_move(0, {320, 480});
  frame();
  input->finger_up(0, {320, 480});
  frame();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_NEAR(heard[0], 0.25f, 0.01f);
  EXPECT_NEAR(heard[1], 0.75f, 0.01f);
  // A scene value outside the range is clamped when the slider wakes, without a call.
  ks::GameObject& o2 = engine->scene().create_object("s2");
  // Kept inactive while it is set up, so that the slider wakes only after the value 5 has been
  // written straight to the field, as scene loading would leave it.
  o2.set_active(false);
  auto& s2 = o2.add<ks::Slider>();
  s2.value = 5;
  s2.add_change_listener([&](float) { ADD_FAILURE() << "no notification at wake-up"; });
  o2.set_active(true);
  EXPECT_EQ(s2.value, 1.0f);
  s.whole_numbers = true;
  s.max_value = 10;
  s.set_value(3.4f);
  EXPECT_EQ(s.value, 3.0f);
  s.interactable = false;
  // At x = 360 the finger is at 95 % of the track, so a usable slider would jump well above 3.
  tap({360, 480}, {360, 480});
  EXPECT_EQ(s.value, 3.0f);
}

TEST_F(WidgetFixture, Text3DShowsInTheWorld) {
  ks::Camera& cam = camera({0, 0, -5}, true, 2);
  cam.background_color = {0, 0, 0, 1};
  auto& o = engine->scene().create_object("label");
  auto& t = o.add<ks::Text3D>();
  t.text = "88";
  t.size = 1;
  draw();
  // The background has no red, so bright pixels can come only from the label. Counting them avoids
  // depending on the exact shapes of the glyphs.
  int ink = 0;
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 540; ++x) ink += at(x, y).r > 128 ? 1 : 0;
  EXPECT_GT(ink, 500);
  // With no layer left in the mask the camera skips the label but still clears to its black
  // background.
  cam.culling_mask.bits = 0;
  draw();
  EXPECT_EQ(at(270, 480), kBlack);
}

}  // namespace
}  // namespace rtest
