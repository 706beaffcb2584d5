// Which frames the renderer draws: a window's frame in which nothing drawn changed is not
// drawn again (its last image stays), and a headless run that writes screenshots draws only
// the frames it writes; either way the frames that are seen are the ones every-frame drawing
// gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/mathx.h"
#include "navigation/scenes.h"
#include "render_fixture.h"
#include "support/game_run.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace rtest {
namespace {

namespace fs = std::filesystem;

struct WhenChanged : RenderFixture {
  ks::MeshRenderer* key = nullptr;
  ks::Camera* cam = nullptr;
  ks::Text* label = nullptr;
  ks::TexturePtr face;
  ks::GameObject* badge = nullptr;

  void SetUp() override {
    open(120, 80);
    renderer->set_frame_drawing(ks::FrameDrawing::when_changed);
    cam = &camera({0, 0, -5}, true, 1);
    face = quadrant_texture();
    key = &quad({0, 0, 0}, face);
    badge = &engine->scene().create_object("badge");
    auto& rt = badge->add<ks::RectTransform>();
    rt.anchor_min = rt.anchor_max = {0, 0};
    rt.pivot = {0, 0};
    rt.size_delta = {300, 300};
    badge->add<ks::RawImage>().color = {0, 0, 1, 1};
    auto& text = engine->scene().create_object("label");
    auto& trt = text.add<ks::RectTransform>();
    trt.anchor_min = {0, 0.5f};
    trt.anchor_max = {1, 1};
    trt.size_delta = {0, 0};
    label = &text.add<ks::Text>();
    label->font_size = 300;
    label->color = {1, 1, 1, 1};
  }
  bool drawn() const { return renderer->stats().drawn; }
};

TEST_F(WhenChanged, AFrameThatShowsNothingNewIsNotDrawnAndAChangeIsDrawnInTheNextFrame) {
  draw();
  EXPECT_TRUE(drawn());
  const std::vector<ks::Rgba8> first(frame.pixels().begin(), frame.pixels().end());
  for (int i = 0; i < 3; ++i) {
    draw();
    EXPECT_FALSE(drawn()) << "frame " << i + 2 << " shows what the first showed";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), frame.pixels().begin()));
  }

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"the key moves",
       [&] {
         key->object().set_position({0.4f, 0, 0});
       }},
      {"the key turns",
       [&] {
         key->object().set_rotation(ks::euler_degrees({0, 0, 20}));
       }},
      {"its colour (the colour cycle)",
       [&] {
         key->mat().color = {0.5f, 1, 1, 1};
       }},
      {"its face is painted",
       [&] {
         face->set_pixel(0, 0, {9, 9, 9, 255});
         face->upload();
       }},
      {"another face", [&] { key->mat().main_texture = quadrant_texture(); }},
      {"the camera moves",
       [&] {
         cam->object().set_position({0.3f, 0, -5});
       }},
      {"the background",
       [&] {
         cam->background_color = {0, 1, 0, 1};
       }},
      {"a label's text", [&] { label->set_text("A"); }},
      {"a label's colour",
       [&] {
         label->color = {1, 1, 0, 1};
       }},
      {"a widget grows",
       [&] {
         badge->get<ks::RectTransform>()->size_delta = {500, 400};
       }},
      {"a widget's colour",
       [&] {
         badge->get<ks::RawImage>()->color = {1, 1, 1, 1};
       }},
      {"the key is hidden", [&] { key->object().set_active(false); }},
      {"the screen's size", [&] { engine->set_screen_size(100, 80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draw();  // settles whatever the case before left
    draw();
    ASSERT_FALSE(drawn());
    const std::vector<ks::Rgba8> before(frame.pixels().begin(), frame.pixels().end());
    c.change();
    draw();
    EXPECT_TRUE(drawn());
    EXPECT_FALSE(frame.pixels().size() == before.size() &&
                 std::equal(before.begin(), before.end(), frame.pixels().begin()))
        << "the change shows";
    draw();
    EXPECT_FALSE(drawn());
  }
  // Asked for (a window uncovered): drawn though nothing changed.
  renderer->request_frame();
  draw();
  EXPECT_TRUE(drawn());
}

TEST_F(RenderFixture, OnRequestOnlyTheFramesAskedForAreDrawn) {
  renderer->set_frame_drawing(ks::FrameDrawing::on_request);
  camera({0, 0, -5}, true, 1);
  engine->run_frame(1.0f / 60);
  EXPECT_FALSE(renderer->stats().drawn);
  EXPECT_FALSE(renderer->read_frame(frame)) << "no frame drawn yet";
  renderer->request_frame();
  draw();
  EXPECT_TRUE(renderer->stats().drawn);
  EXPECT_EQ(at(5, 5), (ks::Rgba8{255, 0, 0, 255}));
  engine->run_frame(1.0f / 60);
  EXPECT_FALSE(renderer->stats().drawn);
}

// The real game, self-played from the title into a run: a window's renderer that skips the
// frames showing nothing new shows, frame by frame, what a renderer drawing every frame
// shows (the colour cycle of the keys, the labels, the camera's moves all come through in
// their frame), and the title's idle frames are skipped.
TEST(FrameDrawing, AGameDrawnWhenChangedShowsEveryFrameAsAGameDrawnEveryFrame) {
  test::GameRun runs[2];
  for (test::GameRun& run : runs) {
    test::GameRun::Options o;
    o.render = true;
    o.autoplay = true;
    o.seed = 3;
    o.screen_w = 108;
    o.screen_h = 192;
    run.start(o);
  }
  runs[1].runner().renderer()->set_frame_drawing(ks::FrameDrawing::when_changed);
  ks::Texture every(0, 0, false), changed(0, 0, false);
  int skipped = 0, differ = 0;
  bool keyboard = false;
  for (int f = 1; f <= 900; ++f) {
    runs[0].step();
    runs[1].step();
    ASSERT_TRUE(runs[0].runner().renderer()->read_frame(every));
    ASSERT_TRUE(runs[1].runner().renderer()->read_frame(changed));
    if (!runs[1].runner().renderer()->stats().drawn) ++skipped;
    keyboard = keyboard || runs[1].engine().scene_name() == game::kKeyboardScene;
    if (!std::equal(every.pixels().begin(), every.pixels().end(), changed.pixels().begin()))
      ++differ;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_TRUE(keyboard) << "the self-player reached the keyboard scene";
  EXPECT_GT(skipped, 50) << "the title's idle frames";
}

// Headless runs that write screenshots draw only the frames they write, with the pixels that
// drawing every frame gives.
TEST(FrameDrawing, HeadlessScreenshotsAreTheFramesThatEveryFrameDrawingGives) {
  const test::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto read = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  for (const char* how : {"every", "asked"}) {
    const fs::path out = dir / how;
    const test::CommandResult r = test::shell(
        std::string(KS_KEYSWARM_BIN) + " --headless --autoplay --seed 3 --screen 108x192 " +
        "--frames 700 --screenshot-every 70 " + (out / "shots").string() + " --screenshot " +
        (out / "last.png").string() + (std::string(how) == "every" ? " --render" : ""));
    ASSERT_EQ(r.code, 0) << r.out;
  }
  int shots = 0;
  for (const auto& e : fs::directory_iterator(dir / "every" / "shots")) {
    SCOPED_TRACE(e.path().filename().string());
    const std::string a = read(e.path()), b = read(dir / "asked" / "shots" / e.path().filename());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    ++shots;
  }
  EXPECT_EQ(shots, 10);
  EXPECT_EQ(read(dir / "every" / "last.png"), read(dir / "asked" / "last.png"));
  EXPECT_FALSE(read(dir / "asked" / "last.png").empty());
}

}  // namespace
}  // namespace rtest
