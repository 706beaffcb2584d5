// The simulated ad network: its script, and the on-screen advertisement of windowed play
// drawn offscreen on the real scene "1".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <cstdlib>
#include <fstream>

#include "ads/rewarded_ad_panel.h"
#include "backends/sim_ads/sim_ads.h"
#include "board/board_key.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "run/run_controller.h"
#include "support/board_keys.h"
#include "support/game_run.h"
#include "support/keyboard_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::AdScript;
using ks::Json;

// An entry is either a bare result text or an object that also gives its frames. A bare text takes
// the default delay: the "cached" load gets 5 frames and the "skip" show 30, while the objects
// keep their own 12 and 2.
TEST(AdScriptFile, ReadsOutcomesAndDelays) {
  const AdScript s = AdScript::parse(Json::parse(R"({"init_frames": 3, "upload": "failed 9 later",
                      "loads": ["cached", {"result": "failed 40006 no fill", "frames": 12},
                                "failed 7", "never"],
                      "shows": [{"result": "video error", "frames": 2}, "skip", "click"]})"),
                                     "s.json");
  EXPECT_EQ(s.init_frames, 3);
  EXPECT_FALSE(s.upload_ok);
  EXPECT_EQ(s.upload_code, 9);
  EXPECT_EQ(s.upload_message, "later");
  // A fatal check, because the lines below index into the list and would read past the end of a
  // shorter one.
  ASSERT_EQ(s.loads.size(), 4u);
  EXPECT_EQ(s.loads[0].kind, AdScript::Load::cached);
  EXPECT_EQ(s.loads[0].frames, 5);
  EXPECT_EQ(s.loads[1].kind, AdScript::Load::failed);
  // "failed 40006 no fill" splits after the first number: 40006 becomes the code and the whole
  // rest, spaces included, the message.
  EXPECT_EQ(s.loads[1].code, 40006);
  EXPECT_EQ(s.loads[1].message, "no fill");
  EXPECT_EQ(s.loads[1].frames, 12);
  EXPECT_EQ(s.loads[2].code, 7);
  // With nothing after the code the message is absent rather than empty, so the panel can log the
  // two differently.
  EXPECT_FALSE(s.loads[2].message.has_value());
  EXPECT_EQ(s.loads[3].kind, AdScript::Load::never);
  ASSERT_EQ(s.shows.size(), 3u);
  EXPECT_EQ(s.shows[0].kind, AdScript::Show::video_error);
  EXPECT_EQ(s.shows[0].frames, 2);
  EXPECT_EQ(s.shows[1].kind, AdScript::Show::skip);
  EXPECT_EQ(s.shows[1].frames, 30);
  EXPECT_EQ(s.shows[2].kind, AdScript::Show::click);
}

// Each case breaks one rule and the full error text is compared, so rewording a message means
// changing it here too. Positions count from zero: in a list of "loaded", "lodaed" the misspelt
// second entry is reported as loads[1].
TEST(AdScriptFile, ABadEntryIsNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"loads": ["loaded", "lodaed"]})",
       R"(ads script s.json: loads[1]: unknown load result "lodaed" (expected loaded, cached, failed CODE MESSAGE or never))"},
      {R"({"loads": ["failed abc"]})",
       R"(ads script s.json: loads[0]: unknown load result "failed abc" (expected loaded, cached, failed CODE MESSAGE or never))"},
      {R"({"shows": ["complete", "complete", {"result": "click", "frames": 0}]})",
       "ads script s.json: shows[2].frames: must be a whole number of frames from 1 to 100000"},
      {R"({"shows": [{"result": "skip", "delay": 3}]})",
       R"(ads script s.json: shows[0]: unknown key "delay")"},
      {R"({"shows": ["videoerror"]})",
       R"(ads script s.json: shows[0]: unknown show result "videoerror" (expected complete, skip, video error or click))"},
      {R"({"shows": [3]})",
       R"(ads script s.json: shows[0]: expected a result text or {"result": ..., "frames": N})"},
      {R"({"loads": "loaded"})", "ads script s.json: loads: must be a list"},
      {R"({"init_frames": 0})",
       "ads script s.json: init_frames: must be a whole number of frames from 1 to 100000"},
      {R"({"upload": "fine"})",
       R"(ads script s.json: upload: expected "ok" or "failed CODE MESSAGE", not "fine")"},
      {R"({"load": []})",
       "ads script s.json: load: unknown key (expected init_frames, upload, loads or shows)"},
      {R"([])", "ads script s.json: top level: expected a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      AdScript::parse(Json::parse(c.text), "s.json");
      // Reached only when parse returns without throwing. An exception of another type is not
      // caught below and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const ks::AdScriptError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Script files from outside: a number out of range, deep nesting, a FIFO and a huge file
// are errors naming the file, never a crash, a stack overflow or a hang.
TEST(AdScriptFile, HostileFilesAreErrorsNamingTheFile) {
  const test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  const std::filesystem::path file = dir / "s.json";
  struct Case {
    std::string text;  // empty: a FIFO at the path
    const char* error;
  } cases[] = {
      {R"({"init_frames": 888888888888888e657})", "not valid JSON"},
      {"{\"loads\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nested more than 100 levels deep"},
      {std::string(2 << 20, ' ') + "{}", "more than the limit"},
      {"", "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // All cases share one path, so the previous file has to go first: mkfifo fails when the path
    // already exists.
    std::filesystem::remove(file);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // loader that simply opened the path would hang this test instead of failing it.
    if (c.text.empty())
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
      std::ofstream(file) << c.text;
    try {
      AdScript::load(file);
      ADD_FAILURE() << "accepted";
    } catch (const ks::AdScriptError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("ads script " + file.string() + ": "), std::string::npos) << what;
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
      // Keeps the message from quoting the file: the nested case holds over 200000 bytes and the
      // padded one over 2 MiB, so echoing either would break this bound.
      EXPECT_LT(what.size(), 400u);
    }
  }
}

// Windowed play: showing the ad opens our own full-screen advertisement.
class Advertisement : public ::testing::Test, public test::KeyboardRun {
 protected:
  // Leaves every test at the same point: first opening of the panel, 9 steps left, no hearts, and
  // the video loaded so that one tap on the button shows it. The engine starts first because
  // net(), tc() and hearts() all reach into the running scene.
  void SetUp() override {
    test::GameRun::Options o = options(7);
    o.render = true;
    o.screen_w = 540;
    o.screen_h = 960;
    g.start(o);
    net().interactive = true;
    // The tests count frames against this one second: the reward is still out 30 frames after the
    // tap and has come by frame 70. A longer advertisement needs larger steps there.
    net().advert_seconds = 1;
    ASSERT_NO_FATAL_FAILURE(to_waiting());
    ASSERT_NO_FATAL_FAILURE(start_run());
    g.get("/Canvas/SameButton").set_active(true);
    g.get("/Canvas/DifferentButton").set_active(true);
    tc().state().steps_left = 9;
    hearts().hearts_left = 0;
    hearts().settle_state = game::SettleState::ad_offered;
    g.get("/Canvas/AdPanel").set_active(true);
    // A fatal failure in SetUp keeps the test body from running, so no test taps a button whose ad
    // never loaded.
    ASSERT_GT(g.step_until([&] { return ads().video_ready; }, 300), 0);
  }
  // Looked up afresh at each call, so no reference is kept by the fixture.
  game::RewardedAdPanel& ads() {
    return *g.engine().scene().find_component<game::RewardedAdPanel>(true);
  }
  ks::SimAdNetwork& net() { return *g.engine().backend<ks::SimAdNetwork>(); }
  // Matches a part of a line, so "OnAdShow" finds the line whatever tag and time surround it. A
  // negative check is therefore broad: no line may contain the text at all.
  bool logged(const std::string& text) {
    for (const auto& l : g.engine().log().lines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Adds one for each line that contains the text, however often it occurs within that line.
  int count_logged(const std::string& text) {
    int n = 0;
    for (const auto& l : g.engine().log().lines()) n += l.text.find(text) != std::string::npos;
    return n;
  }
  // The colour drawn at the centre of a widget (screen y up, as the widgets count).
  ks::Rgba8 colour_at(const std::string& path) {
    const ks::Vec2 p = g.screen_point(path);
    ks::TexturePtr frame = g.engine().backend<ks::Renderer>()->read_frame();
    // The frame's rows count from the top, so y is flipped: in a frame 960 high, y = 0 reads row
    // 959 and y = 959 reads row 0.
    return frame->get_pixel(static_cast<int>(p.x), frame->height() - 1 - static_cast<int>(p.y));
  }
  void save(const std::string& name) {
    // KS_DOCS_DIR=docs remakes the pictures of the README.
    if (const char* dir = std::getenv("KS_DOCS_DIR"))
      g.engine().backend<ks::Renderer>()->write_screenshot(fs::path(dir) / name);
  }
};

TEST_F(Advertisement, PanelAndAdvertisementAreDrawn) {
  g.step();
  EXPECT_EQ(ads().info_label->text, "哎呦，嘿，啧\n\n距离终点:9步");
  // The labels are Chinese, so a font lacking those characters would still leave the text correct
  // but draw it with gaps.
  EXPECT_EQ(ads().info_label->missing_glyphs(), 0);
  EXPECT_EQ(ads().watch_button_text->missing_glyphs(), 0);
  EXPECT_EQ(colour_at("/Canvas/AdPanel/ReplayButton"), (ks::Rgba8{217, 217, 230, 255}));
  save("ads_panel.png");

  g.tap("/Canvas/AdPanel/AdButton");
  EXPECT_EQ(net().advert(), nullptr) << "opens in the next frame";
  g.step();
  ASSERT_NE(net().advert(), nullptr);
  EXPECT_TRUE(logged("OnAdShow"));
  // Long enough for the advertisement to be drawn, yet still inside the countdown that the text
  // below expects.
  g.step(20);
  EXPECT_EQ(colour_at("/Advertisement/ClickArea"), (ks::Rgba8{255, 153, 38, 255}));
  EXPECT_EQ(g.get("/Advertisement/Countdown").get<ks::Text>()->text, "Reward in 1 s");
  save("ads_advertisement.png");
  // The picture moves.
  const ks::Vec3 before = g.get("/Advertisement/Picture/Ball0").position();
  g.step();
  EXPECT_NE(g.get("/Advertisement/Picture/Ball0").position(), before);
}

TEST_F(Advertisement, CountdownVerifiesTheRewardAndCloseGivesTheHeart) {
  g.tap("/Canvas/AdPanel/AdButton");
  g.step(30);
  EXPECT_FALSE(logged("OnRewardVerify"));
  g.step(40);
  EXPECT_EQ(g.get("/Advertisement/Countdown").get<ks::Text>()->text, "Reward granted");
  EXPECT_TRUE(logged("OnRewardVerify rewardVerify: True rewardAmount: 10 rewardName: keyswarm-cn"));
  // Verification only marks the reward as pending. The heart is paid out when the advertisement
  // closes, which is why it is checked after the tap on Close.
  EXPECT_TRUE(ads().reward_pending);
  g.tap("/Advertisement/Close");
  g.step();
  EXPECT_EQ(g.find("/Advertisement"), nullptr);
  EXPECT_FALSE(logged("OnSkippedVideo"));
  EXPECT_TRUE(logged("OnAdClose"));
  EXPECT_EQ(hearts().hearts_left, 1);
  EXPECT_FALSE(g.get("/Canvas/AdPanel").active_self());
}

// Closing after 10 frames comes before the countdown ends, so the skip is reported along with the
// close. With no verified reward the panel stays and no heart returns.
TEST_F(Advertisement, CloseBeforeTheEndIsASkip) {
  g.tap("/Canvas/AdPanel/AdButton");
  g.step(10);
  g.tap("/Advertisement/Close");
  g.step();
  EXPECT_EQ(g.find("/Advertisement"), nullptr);
  EXPECT_TRUE(logged("OnSkippedVideo"));
  EXPECT_TRUE(logged("OnAdClose"));
  EXPECT_FALSE(logged("OnRewardVerify"));
  EXPECT_EQ(hearts().hearts_left, 0);
  EXPECT_TRUE(g.get("/Canvas/AdPanel").active_self());
}

TEST_F(Advertisement, ATapOnTheAdIsAClick) {
  g.tap("/Canvas/AdPanel/AdButton");
  g.step(5);
  g.tap("/Advertisement/ClickArea");
  EXPECT_FALSE(logged("OnAdClick")) << "never inside the tap";
  g.step();
  EXPECT_TRUE(logged("OnAdClick"));
  // More taps in the same showing are not clicks.
  g.tap("/Advertisement/ClickArea");
  g.tap("/Advertisement/ClickArea");
  g.step();
  EXPECT_EQ(count_logged("OnAdClick"), 1);
  // SetUp left 9 steps, so zero here can only come from the click.
  EXPECT_EQ(tc().state().steps_left, 0) << "the run ends as won";
  EXPECT_FALSE(g.get("/Canvas/AdPanel").active_self());
  ASSERT_NE(g.find("/Advertisement"), nullptr) << "the advertisement plays on";
  g.tap("/Advertisement/Close");
  g.step();
  EXPECT_EQ(g.find("/Advertisement"), nullptr);
  // The click has already ended the run, so closing afterwards pays no heart.
  EXPECT_EQ(hearts().hearts_left, 0);
}

// After a click the run ends as won and the choosing phase starts behind the advertisement;
// a pinch and two taps on the advertisement's picture reach nothing of it. Once the
// advertisement is closed the same taps highlight and choose a key.
TEST_F(Advertisement, NothingUnderTheAdvertisementHearsATouch) {
  g.tap("/Canvas/AdPanel/AdButton");
  g.step(5);
  g.tap("/Advertisement/ClickArea");
  ASSERT_GT(g.step_until([&] { return tc().guide_text->active_self(); }, 1200), 0)
      << "the choosing phase";
  g.step(120);  // the last keys settle
  // Without the advertisement still on top, the touches below would prove nothing about it
  // blocking them.
  ASSERT_NE(g.find("/Advertisement"), nullptr);
  const ks::Vec2 key = g.screen_point("/Advertisement/Picture");
  // Taken before the pinch, as the reference for the zoom check further down.
  const float z = g.get("/FollowPoint/camera_rig").position().z;
  g.finger_down(1, key - ks::Vec2(60, 0));
  g.finger_down(2, key + ks::Vec2(60, 0));
  g.step();
  // The fingers start 120 apart and move 15 outwards each per frame, ending 420 apart: 60 + 15 *
  // 10 = 210 on either side.
  for (int i = 1; i <= 10; ++i) {
    g.finger_move(1, key - ks::Vec2(60 + 15 * i, 0));
    g.finger_move(2, key + ks::Vec2(60 + 15 * i, 0));
    g.step();
  }
  g.finger_up(1, key);
  g.finger_up(2, key);
  g.step(2);
  // The finger is down for one whole frame before it lifts, and three more frames let the tap take
  // effect. Its id differs from the two used for the pinch.
  auto tap_at = [&](ks::Vec2 p) {
    g.finger_down(3, p);
    g.step();
    g.finger_up(3, p);
    g.step(3);
  };
  // Where a key of the board is seen behind the advertisement.
  ks::Vec2 behind{0, 0};
  for (const auto& k : test::board_keys(tc())) {
    const ks::Vec3 s = tc().board_camera->world_to_screen_point(k->object().position());
    // A positive z means the key is in front of the camera. The x and y limits keep the point well
    // inside the 540 by 960 screen, in the part the picture covers. The first key that fits is
    // taken.
    if (s.z > 0 && s.x > 100 && s.x < 440 && s.y > 500 && s.y < 760) {
      behind = {s.x, s.y};
      break;
    }
  }
  // (0, 0) can stand for "none found" because the limits above exclude it.
  ASSERT_NE(behind, ks::Vec2(0, 0)) << "a key behind the picture";
  tap_at(behind);
  tap_at(behind);
  g.step(60);
  // The view may still glide the last thousandth towards its framing; a pinch of that
  // spread would have moved it by whole units.
  EXPECT_NEAR(g.get("/FollowPoint/camera_rig").position().z, z, 0.01) << "no zoom";
  EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  EXPECT_FALSE(tc().mask_panel_trans->active_self()) << "nothing chosen";
  int collected = 0;
  // The stored values sit under the plain names "0" to "83", both ends included, so a key
  // collected by a tap that got through would show in the sum.
  for (int k = 0; k <= 83; ++k) collected += g.prefs().get_int(std::to_string(k));
  EXPECT_EQ(collected, 0);

  g.tap("/Advertisement/Close");
  g.step(2);
  ASSERT_EQ(g.find("/Advertisement"), nullptr);
  // The counter-check: the same point and the same two taps now choose a key, so the earlier
  // silence was due to the advertisement and not to a spot where nothing can be hit.
  tap_at(behind);
  tap_at(behind);
  g.step(2);
  EXPECT_TRUE(tc().mask_panel_trans->active_self()) << "a key was chosen";
}

}  // namespace
