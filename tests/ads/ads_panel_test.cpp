// The rewarded-ad panel on the real scene "1" with the simulated ad network scripted.
//
// The hearts run out the way the hearts manager lets them: the hearts are gone, the settle
// state goes up by one and the panel's object is shown. (The hearts and the run's judging
// are entry points only so far, so the tests set that state directly.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "ads/rewarded_ad_panel.h"
#include "backends/sim_ads/sim_ads.h"
#include "engine/scene_data.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "run/run_controller.h"
#include "support/game_run.h"
#include "support/keyboard_run.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using game::RewardedAdPanel;
using ks::Json;

constexpr std::int64_t kNow = 1798111380;  // 2026-12-24 11:23:00 UTC
const std::string kWhen = " | Time: 2026-12-24 11:23";
const std::string kTag = "[Corvel:Dapsel] ";

std::string info(const std::string& text) {
  return kTag + text + kWhen;
}

// One run of scene "1" with a scripted network, and what a test looks at.
struct PanelRun : test::KeyboardRun {
  PanelRun() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Starts scene "1" with this ad script (and a settings file in the data folder), recorded
  // into `record` when one is given.
  void start(const Json& script, const std::string& settings = "", const fs::path& record = {}) {
    const fs::path file = g.data_dir() / "ads_script.json";
    std::ofstream(file) << script.dump();
    if (!settings.empty()) std::ofstream(g.data_dir() / "settings.json") << settings;
    test::GameRun::Options o = options(7);
    o.ads = file;
    o.record = record;
    g.start(o);
    g.engine().clock().fix(kNow);
  }
  // Builds the keyboard, starts the run and brings up the answer buttons.
  void play() {
    ASSERT_NO_FATAL_FAILURE(to_waiting());
    ASSERT_NO_FATAL_FAILURE(start_run());
    g.get("/Canvas/SameButton").set_active(true);
    g.get("/Canvas/DifferentButton").set_active(true);
  }
  // The hearts run out: the panel opens with `steps` left.
  void open(int steps = 7) {
    tc().state().steps_left = steps;
    tc().state().can_roll = false;
    hearts().hearts_left = 0;
    hearts().settle_state = hearts().settle_state == game::SettleState::playing
                                ? game::SettleState::ad_offered
                                : game::SettleState::settled;
    g.get("/Canvas/AdPanel").set_active(true);
  }
  void wait_loaded() {
    ASSERT_GT(g.step_until([&] { return ads().video_ready; }, 300), 0);
  }
  void tap_ad() { g.tap("/Canvas/AdPanel/AdButton"); }
  // An opening in which the player watches the ad to the script's end.
  void open_and_watch(int steps = 7) {
    open(steps);
    wait_loaded();
    tap_ad();
    watch();
  }
  // Runs until the last show's callbacks have all come (the scripted show lasts 30 frames).
  void watch() { g.step(40); }

  RewardedAdPanel& ads() { return *g.engine().scene().find_component<RewardedAdPanel>(true); }
  ks::SimAdNetwork& net() { return *g.engine().backend<ks::SimAdNetwork>(); }
  bool panel_shown() { return g.get("/Canvas/AdPanel").active_self(); }
  bool active(const std::string& path) {
    ks::GameObject* o = g.find(path);
    return o != nullptr && o->active_self();
  }
  std::string label() { return ads().watch_button_text->text; }
  bool ad_button_usable() { return ads().watch_button->interactable; }

  std::vector<std::string> calls_named(const std::string& name) {
    std::vector<std::string> out;
    for (const Json& c : net().calls())
      if (c["call"] == name) out.push_back(c.dump());
    return out;
  }
  std::vector<std::string> call_names() {
    std::vector<std::string> out;
    for (const Json& c : net().calls()) out.push_back(c["call"].get<std::string>());
    return out;
  }
  std::vector<std::string> lines(ks::Log::Level level) {
    std::vector<std::string> out;
    for (const auto& l : g.engine().log().lines())
      if (l.level == level) out.push_back(l.text);
    return out;
  }
  bool logged(const std::string& text) {
    for (const auto& l : g.engine().log().lines())
      if (l.text == text) return true;
    return false;
  }
};

class AdPanel : public ::testing::Test, public PanelRun {};

TEST_F(AdPanel, OpensWithTheStepsLeftAndTheHeartOffer) {
  start(Json::object());
  play();
  EXPECT_FALSE(panel_shown()) << "the panel waits for the hearts to run out";
  open(7);
  g.step();
  EXPECT_EQ(ads().info_label->text, "哎呦，嘿，啧\n\n距离终点:7步");
  EXPECT_FALSE(active("/Canvas/SameButton"));
  EXPECT_FALSE(active("/Canvas/DifferentButton"));
  EXPECT_TRUE(active("/Canvas/AdPanel/ReplayButton"));
  EXPECT_TRUE(active("/Canvas/AdPanel/AdButton"));
  EXPECT_TRUE(ad_button_usable());
  EXPECT_EQ(label(), "看广告视频\n多一次机会");
  EXPECT_EQ(ads().times_shown, 1);
  EXPECT_TRUE(logged(info("请求权限")));
  EXPECT_TRUE(logged(info("初始化完毕")));
}

TEST_F(AdPanel, SdkCallsComeInOrderWithWhatPassesInThem) {
  start({{"init_frames", 10}, {"loads", {{{"result", "loaded"}, {"frames", 5}}}}});
  play();
  open();
  EXPECT_EQ(call_names(),
            (std::vector<std::string>{"request_permissions", "init", "upload_user_actions"}));
  EXPECT_FALSE(net().initialized()) << "initialisation takes time";
  g.step(9);
  EXPECT_TRUE(calls_named("create_reward_video_ad").empty()) << "the load waits for init";
  g.step(2);
  ASSERT_EQ(calls_named("create_reward_video_ad").size(), 1u);
  wait_loaded();
  tap_ad();
  EXPECT_TRUE(calls_named("show").size() == 1);
  EXPECT_FALSE(logged(info("[Corvel::AD] RewardVideoAd OnAdShow"))) << "never inside show()";
  g.step();
  EXPECT_TRUE(logged(info("[Corvel::AD] RewardVideoAd OnAdShow")));
  EXPECT_FALSE(ad_button_usable());

  const std::vector<Json>& c = net().calls();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(call_names(),
            (std::vector<std::string>{"request_permissions", "init", "upload_user_actions",
                                      "create_reward_video_ad", "load", "show"}));
  EXPECT_EQ(c[1]["config"], Json({{"media_id", "1234567"},
                                  {"media_name", "Keyswarm"},
                                  {"media_key", "(given)"},
                                  {"debug_log", false},
                                  {"media_version", "1"},
                                  {"channel", "example"},
                                  {"client_id", "(given)"}}));
  ASSERT_TRUE(net().config());
  EXPECT_EQ(net().config()->media_key,
            "FakeMediaKeyForTheSimulatedAdNetworkOnly000000000000000000000000");
  EXPECT_EQ(net().config()->client_id, "fakeclientid000000");
  EXPECT_EQ(c[1]["privacy"], Json({{"can_use_location", true},
                                   {"location", nullptr},
                                   {"can_use_phone_state", true},
                                   {"dev_imei", ""},
                                   {"can_use_wifi_state", true},
                                   {"can_write_external_storage", true},
                                   {"dev_oaid", nullptr},
                                   {"can_read_app_list", true},
                                   {"can_use_android_id", true},
                                   {"custom_user_record", nullptr}}));
  const Json actions = Json::array(
      {{{"action_type", 0}, {"action_time_ms", kNow * 1000}, {"amount", 0}, {"win_status", 0}},
       {{"action_type", 1}, {"action_time_ms", kNow * 1000}, {"amount", 1000}, {"win_status", 1}},
       {{"action_type", 2}, {"action_time_ms", kNow * 1000}, {"amount", 2000}, {"win_status", 0}}});
  EXPECT_EQ(c[2]["actions"], actions);
  EXPECT_EQ(c[3], Json({{"call", "create_reward_video_ad"},
                        {"ad", 1},
                        {"slot_id", 7654321},
                        {"extra", "{}"},
                        {"reward_name", "keyswarm-cn"},
                        {"reward_count", 10}}));
  EXPECT_EQ(c[4], Json({{"call", "load"}, {"ad", 1}}));
  EXPECT_EQ(c[5], Json({{"call", "show"}, {"ad", 1}}));
  EXPECT_EQ(ads().reward_slot_id, 7654321);

  watch();
  const std::vector<std::string> expected = {
      info("请求权限"),
      info("初始化完毕"),
      info("上报成功"),
      info("RewardVideoAd素材 Load 完毕! ad != null: True Thread On MainThread: True"),
      info("[Corvel::AD] RewardVideoAd OnAdShow"),
      info("[Corvel::AD] RewardVideoAd OnVideoComplete"),
      info("[Corvel::AD] RewardVideoAd OnRewardVerify rewardVerify: True rewardAmount: 10 "
           "rewardName: keyswarm-cn code: 0 msg: "),
      info("[Corvel::AD] RewardVideoAd OnAdClose")};
  EXPECT_EQ(lines(ks::Log::Level::info), expected);
  EXPECT_TRUE(lines(ks::Log::Level::error).empty());
}

TEST_F(AdPanel, CachedAndUploadFailureAreLogged) {
  start({{"loads", {"cached"}}, {"upload", "failed 503 busy {0} {1}"}});
  play();
  open();
  wait_loaded();
  g.step(2);
  EXPECT_TRUE(logged(info("上报失败 code: 503 message: busy {0} {1}")));
  EXPECT_TRUE(
      logged(info("RewardVideoAd素材 Load 完毕! ad != null: True Thread On MainThread: True")));
  EXPECT_TRUE(
      logged(info("RewardVideoAd素材 Cached 完毕! ad != null: True Thread On MainThread: True")));
  EXPECT_EQ(label(), "看广告视频\n多一次机会");
}

// Text from the network goes into the log escaped, as stored values do: a message cannot
// end its line and forge a tagged one, reach the terminal with ESC or BEL, or be cut by a
// NUL; it stays readable, and a long one is cut.
TEST_F(AdPanel, NetworkTextCannotForgeALogLine) {
  const std::string hostile = std::string("x\n[Corvel:Dapsel] forged\x1b[2J\x07 a") + '\0' + "b";
  const std::string shown = R"(x\n[Corvel:Dapsel] forged\x1b[2J\x07 a\x00b)";
  start({{"loads", {"failed 5 " + hostile, "cached"}},
         {"upload", "failed 503 " + hostile + std::string(5000, 'm')}});
  play();
  open();
  ASSERT_GT(g.step_until([&] { return label() == "请检查网络\n或联网权限\n重新点击"; }, 200), 0);
  g.step(2);
  EXPECT_EQ(lines(ks::Log::Level::error),
            std::vector<std::string>{"加载激励视频错误! 错误 code: 5 message: " + shown});
  const std::string upload =
      info("上报失败 code: 503 message: " + shown + std::string(200 - hostile.size(), 'm') +
           "... (" + std::to_string(hostile.size() + 5000) + " bytes)");
  EXPECT_TRUE(logged(upload)) << ::testing::PrintToString(lines(ks::Log::Level::info));
  for (const auto& l : g.engine().log().lines()) {
    EXPECT_EQ(l.text.find_first_of(std::string("\n\x1b\x07\0", 4)), std::string::npos) << l.text;
    EXPECT_NE(l.text.rfind("[Corvel:Dapsel] forged", 0), 0u) << l.text;
  }
}

TEST_F(AdPanel, FirstOpeningVerifiedRewardAndCloseGiveOneHeartBack) {
  start({{"shows", {"complete"}}});
  play();
  open_and_watch();
  EXPECT_EQ(hearts().hearts_left, 1);
  EXPECT_TRUE(tc().state().can_roll) << "the run goes on";
  EXPECT_TRUE(active("/Canvas/SameButton"));
  EXPECT_TRUE(active("/Canvas/DifferentButton"));
  EXPECT_FALSE(panel_shown());
  EXPECT_FALSE(active("/Canvas/AdPanel/ReplayButton"));
  EXPECT_FALSE(active("/Canvas/AdPanel/AdButton"));
  EXPECT_FALSE(ads().reward_pending) << "paid out";
  EXPECT_EQ(tc().state().steps_left, 7);
}

TEST_F(AdPanel, CloseWithoutVerifiedRewardLeavesOnlyReplay) {
  start({{"shows", {"skip"}}});
  play();
  open_and_watch();
  EXPECT_TRUE(logged(info("[Corvel::AD] RewardVideoAd OnSkippedVideo")));
  EXPECT_TRUE(logged(info("[Corvel::AD] RewardVideoAd OnAdClose")));
  EXPECT_TRUE(panel_shown());
  EXPECT_FALSE(ad_button_usable());
  EXPECT_TRUE(active("/Canvas/AdPanel/ReplayButton"));
  EXPECT_EQ(hearts().hearts_left, 0);
  EXPECT_FALSE(tc().state().can_roll);
  const std::size_t shows = calls_named("show").size();
  tap_ad();  // a disabled button does nothing
  EXPECT_EQ(calls_named("show").size(), shows);
}

// A quick double tap on the watch button (two fingers, or a touch screen's second tap): the
// second touch goes down as the first one clicks and lifts in the next frame, before the
// network tells that the ad is shown, and finds the button already out. One show, one heart.
TEST_F(AdPanel, DoubleTapOnTheWatchButtonShowsTheAdOnce) {
  start({{"shows", {"complete", "complete"}}});
  play();
  open();
  wait_loaded();
  const ks::Vec2 p = g.screen_point("/Canvas/AdPanel/AdButton");
  g.finger_down(5, p);
  g.step();
  g.finger_up(5, p);
  g.finger_down(6, p);
  g.step();
  g.finger_up(6, p);
  g.step();
  EXPECT_EQ(calls_named("show").size(), 1u);
  EXPECT_FALSE(ad_button_usable());
  watch();
  EXPECT_EQ(hearts().hearts_left, 1);
  EXPECT_FALSE(panel_shown());
}

// The second opening offers the unlock: only a click on the ad ends the run.
TEST_F(AdPanel, SecondOpeningOnlyAClickUnlocks) {
  struct Case {
    const char* second_show;
    bool ends_run;
  } cases[] = {{"complete", false}, {"skip", false}, {"click", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_show);
    PanelRun t;
    t.start({{"shows", {"complete", c.second_show}}});
    t.play();
    t.open_and_watch();
    ASSERT_EQ(t.hearts().hearts_left, 1);
    // The heart from the ad is lost too: the panel opens again.
    t.open(4);
    t.g.step();
    EXPECT_EQ(t.ads().times_shown, 2);
    EXPECT_EQ(t.hearts().settle_state, game::SettleState::settled);
    EXPECT_EQ(t.ads().info_label->text, "哎呦，嘿，啧\n\n距离终点:4步");
    EXPECT_EQ(t.label(), "看视频并点击下载\n直接解锁当前按键");
    t.wait_loaded();
    EXPECT_EQ(t.label(), "看视频并点击下载\n直接解锁当前按键");
    t.tap_ad();
    t.watch();
    EXPECT_EQ(t.hearts().hearts_left, 0) << "no heart on the second opening";
    EXPECT_FALSE(t.tc().state().can_roll);
    if (c.ends_run) {
      EXPECT_FALSE(t.panel_shown());
      EXPECT_EQ(t.tc().state().steps_left, 0) << "the run ends as if the goal were reached";
      EXPECT_EQ(t.g.find("/Canvas/SameButton"), nullptr);
      EXPECT_EQ(t.g.find("/Canvas/DifferentButton"), nullptr);
      EXPECT_TRUE(t.logged("激励视频 点击"));
    } else {
      EXPECT_TRUE(t.panel_shown());
      EXPECT_EQ(t.tc().state().steps_left, 4);
      EXPECT_FALSE(t.ad_button_usable());
      EXPECT_TRUE(t.active("/Canvas/AdPanel/ReplayButton"));
      EXPECT_FALSE(t.active("/Canvas/SameButton"));
    }
  }
}

TEST_F(AdPanel, ClickOnTheFirstOpeningEndsTheRunAsWon) {
  // The scripted click is followed by the rest of the video and its verified reward: the
  // run has ended by then, so no heart comes back.
  start({{"shows", {"click"}}});
  play();
  open_and_watch();
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(tc().state().steps_left, 0);
  EXPECT_EQ(hearts().settle_state, game::SettleState::settled);
  EXPECT_EQ(hearts().hearts_left, 0);
  EXPECT_FALSE(tc().state().can_roll);
  g.step();
  EXPECT_EQ(g.find("/Canvas/SameButton"), nullptr);
  EXPECT_EQ(g.find("/Canvas/DifferentButton"), nullptr);
  const std::vector<std::string> errors = lines(ks::Log::Level::error);
  EXPECT_EQ(errors, std::vector<std::string>{"激励视频 点击"});
  EXPECT_TRUE(logged(info("[Corvel::AD] RewardVideoAd OnAdClick")));
}

TEST_F(AdPanel, ThirdOpeningShowsOnlyTheReplayButton) {
  start({{"shows", {"complete", "skip"}}});
  play();
  open_and_watch();
  open_and_watch();  // skipped: the panel stays, the ad button disabled
  ASSERT_TRUE(panel_shown());
  g.get("/Canvas/AdPanel").set_active(false);
  const std::size_t loads = calls_named("create_reward_video_ad").size();
  open();
  g.step(20);
  EXPECT_EQ(ads().times_shown, 3);
  EXPECT_TRUE(active("/Canvas/AdPanel/ReplayButton"));
  EXPECT_FALSE(ad_button_usable()) << "the ad button keeps its state";
  EXPECT_EQ(calls_named("create_reward_video_ad").size(), loads) << "no ad is loaded";
}

TEST_F(AdPanel, ReplayReloadsTheSceneWithTheCountersAtZero) {
  start({{"shows", {"complete"}}});
  play();
  open_and_watch();
  open();
  wait_loaded();
  tap_ad();  // the video's callbacks are still to come when the scene goes
  g.tap("/Canvas/AdPanel/ReplayButton");
  g.engine().log().clear();
  EXPECT_EQ(g.engine().scene_name(), game::kKeyboardScene);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(ads().times_shown, 0);
  EXPECT_FALSE(ads().reward_pending);
  EXPECT_FALSE(ads().video_ready);
  EXPECT_EQ(hearts().settle_state, game::SettleState::playing);
  EXPECT_EQ(tc().state().steps_left, 0);
  play();
  for (const auto& l : g.engine().log().lines())
    EXPECT_EQ(l.text.find("[Corvel::AD]"), std::string::npos) << "the old panel hears nothing";
  EXPECT_EQ(hearts().hearts_left, 0);
  open();
  wait_loaded();
  EXPECT_EQ(ads().times_shown, 1);
  EXPECT_EQ(label(), "看广告视频\n多一次机会");
  EXPECT_EQ(calls_named("init").size(), 1u) << "the SDK stays initialised";
  tap_ad();
  watch();
  EXPECT_EQ(hearts().hearts_left, 1) << "a first opening again";
}

// A tap before the first load has finished starts another load; the ad made first is
// disposed and only the last one remains.
TEST_F(AdPanel, TapBeforeTheLoadFinishedLeavesOnlyTheLastAd) {
  struct Case {
    const char* when;
    int frames_before_tap;
    std::size_t inits;
  } cases[] = {{"while initialising", 0, 2}, {"while loading", 25, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    PanelRun t;
    t.start({{"init_frames", 20},
             {"loads", {{{"result", "loaded"}, {"frames", 40}}, "loaded"}},
             {"shows", {"complete"}}});
    t.play();
    t.open();
    t.g.step(c.frames_before_tap);
    t.tap_ad();
    EXPECT_EQ(t.label(), "视频加载中\n请稍等");
    t.wait_loaded();
    EXPECT_EQ(t.label(), "看广告视频\n多一次机会");
    EXPECT_EQ(t.calls_named("init").size(), c.inits);
    std::vector<std::string> ad_calls;
    for (const Json& call : t.net().calls())
      if (call.contains("ad"))
        ad_calls.push_back(call["call"].get<std::string>() + " " +
                           std::to_string(call["ad"].get<int>()));
    EXPECT_EQ(ad_calls, (std::vector<std::string>{"create_reward_video_ad 1", "load 1", "dispose 1",
                                                  "create_reward_video_ad 2", "load 2"}));
    t.g.step(50);  // the first ad's load would have answered by now: a disposed ad is silent
    int loaded_lines = 0;
    for (const auto& l : t.g.engine().log().lines())
      loaded_lines += l.text.find("素材 Load 完毕") != std::string::npos ? 1 : 0;
    EXPECT_EQ(loaded_lines, 1);
    ASSERT_TRUE(t.ads().reward_ad_);
    EXPECT_FALSE(t.ads().reward_ad_->disposed());
    t.tap_ad();
    t.watch();
    EXPECT_EQ(t.calls_named("show"), std::vector<std::string>{R"({"ad":2,"call":"show"})"});
    EXPECT_EQ(t.hearts().hearts_left, 1);
  }
}

TEST_F(AdPanel, FailedLoadAsksToCheckTheNetworkAndTheNextTapLoadsAgain) {
  struct Case {
    const char* load;
    const char* error;
  } cases[] = {
      {"failed 40006 no fill", "加载激励视频错误! 错误 code: 40006 message: no fill"},
      {"failed 7", "加载激励视频错误! 错误 code: 7 message: NULL"},
      {"failed 5 {0} and {1}", "加载激励视频错误! 错误 code: 5 message: {0} and {1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.load);
    PanelRun t;
    t.start({{"loads", {c.load, "loaded"}}});
    t.play();
    t.open();
    ASSERT_GT(t.g.step_until([&] { return t.label() == "请检查网络\n或联网权限\n重新点击"; }, 200),
              0);
    EXPECT_EQ(t.lines(ks::Log::Level::error), std::vector<std::string>{c.error});
    EXPECT_TRUE(t.ad_button_usable());
    EXPECT_FALSE(t.ads().video_ready);
    t.tap_ad();
    EXPECT_EQ(t.label(), "视频加载中\n请稍等");
    EXPECT_EQ(t.calls_named("create_reward_video_ad").size(), 2u);
    EXPECT_TRUE(t.calls_named("show").empty());
    t.wait_loaded();
    EXPECT_EQ(t.label(), "看广告视频\n多一次机会");
  }
}

TEST_F(AdPanel, VideoErrorAsksToRetryAndTheNextTapShowsTheSameAd) {
  start({{"shows", {"video error", "complete"}}});
  play();
  open_and_watch();
  EXPECT_TRUE(logged(info("[Corvel::AD] RewardVideoAd OnVideoError")));
  EXPECT_EQ(label(), "奖励广告\n播放失败\n请重试");
  EXPECT_TRUE(ad_button_usable());
  EXPECT_TRUE(ads().video_ready);
  tap_ad();
  EXPECT_EQ(calls_named("show"),
            (std::vector<std::string>{R"({"ad":1,"call":"show"})", R"({"ad":1,"call":"show"})"}));
  EXPECT_EQ(calls_named("create_reward_video_ad").size(), 1u);
  watch();
  EXPECT_EQ(hearts().hearts_left, 1);
}

// A malformed account setting is an error at the first load: no ad is offered, the
// replay button stays, the game goes on, and the value is never told.
TEST_F(AdPanel, MalformedAccountSettingOffersNoAd) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  } cases[] = {
      {"ad_reward_name", std::string(900 << 10, 'r'),
       R"(ad settings: "ad_reward_name" must be a name of at most 100 bytes without control characters; no ads are offered)"},
      {"ad_media_name", std::string(101, 'n'),
       R"(ad settings: "ad_media_name" must be a name of at most 100 bytes without control characters; no ads are offered)"},
      {"ad_media_key", "SecretButShort0123",
       R"(ad settings: "ad_media_key" must be 64 letters and digits; no ads are offered)"},
      {"ad_media_key", "SecretWithASpace SecretWithASpace SecretWithASpace SecretWithASpac",
       R"(ad settings: "ad_media_key" must be 64 letters and digits; no ads are offered)"},
      {"ad_client_id", "SECRETUPPERCASE123",
       R"(ad settings: "ad_client_id" must be 18 lower-case letters and digits; no ads are offered)"},
      {"ad_client_id", "secretlonger1234567",
       R"(ad settings: "ad_client_id" must be 18 lower-case letters and digits; no ads are offered)"},
      {"ad_media_id", "12345x7",
       R"(ad settings: "ad_media_id" must be a 7-digit number; no ads are offered)"},
      {"ad_slot_id", "99999999",
       R"(ad settings: "ad_slot_id" must be a 7-digit number; no ads are offered)"},
      {"ad_channel", "ab", R"(ad settings: "ad_channel" must be 7 characters; no ads are offered)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.substr(0, 100));
    PanelRun t;
    t.start(Json::object(), Json({{c.key, c.value}}).dump());
    t.play();
    t.open();
    t.g.step(60);
    EXPECT_EQ(t.lines(ks::Log::Level::error), std::vector<std::string>{c.error});
    EXPECT_FALSE(t.active("/Canvas/AdPanel/AdButton")) << "no ad offered";
    EXPECT_TRUE(t.active("/Canvas/AdPanel/ReplayButton"));
    EXPECT_EQ(t.call_names(), std::vector<std::string>{"request_permissions"});
    for (const auto& l : t.g.engine().log().lines())
      EXPECT_EQ(l.text.find(c.value), std::string::npos) << l.text;
    // The game goes on: replay still works.
    t.g.tap("/Canvas/AdPanel/ReplayButton");
    EXPECT_EQ(t.ads().times_shown, 0);
  }
}

// A data-folder settings file that is there but cannot be used, or gives an account key
// of the wrong type, offers no ad: the shipped account never stands in for what the
// player's file meant to set. One line says why, without quoting the file.
TEST_F(AdPanel, UnusableDataFolderSettingsOfferNoAdWithOneLine) {
  const std::string digits(400, '7');
  struct Case {
    std::string settings;
    std::string error;  // after "ad settings: <file>: "
  } cases[] = {
      {R"({"ad_media_key": "Secret)", "not valid JSON"},
      {R"(["ad_media_key"])", "expected a JSON object"},
      {R"({"ad_media_id": )" + digits + "}", "not valid JSON"},
      {R"({"ad_client_id": 42})", R"("ad_client_id" must be a string, not number)"},
      {R"({"ad_slot_id": ["1000001"]})", R"("ad_slot_id" must be a string, not array)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.substr(0, 60));
    PanelRun t;
    t.start(Json::object(), c.settings);
    t.play();
    t.open();
    t.g.step(60);
    const std::string file = (t.g.data_dir() / "settings.json").string();
    std::vector<std::string> problems;
    for (const auto& l : t.g.engine().log().lines())
      if (l.level != ks::Log::Level::info) problems.push_back(l.text);
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0].rfind("ad settings: " + file + ": " + c.error, 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find("; no ads are offered"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("Secret"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find("7777"), std::string::npos) << problems[0];
    EXPECT_FALSE(t.active("/Canvas/AdPanel/AdButton")) << "no ad offered";
    EXPECT_TRUE(t.active("/Canvas/AdPanel/ReplayButton"));
    EXPECT_EQ(t.call_names(), std::vector<std::string>{"request_permissions"});
  }
}

TEST_F(AdPanel, DataFolderSettingsOverrideTheShippedAccount) {
  const std::string key(64, 'K');
  start(Json::object(), Json({{"ad_media_key", key},
                              {"ad_client_id", "abcdefghij01234567"},
                              {"ad_slot_id", "1000001"}})
                            .dump());
  play();
  open();
  wait_loaded();
  ASSERT_TRUE(net().config());
  EXPECT_EQ(net().config()->media_key, key);
  EXPECT_EQ(net().config()->client_id, "abcdefghij01234567");
  EXPECT_EQ(net().config()->media_id, "1234567") << "the rest from the shipped settings";
  EXPECT_EQ(calls_named("create_reward_video_ad").size(), 1u);
  EXPECT_EQ(net().calls()[3]["slot_id"], 1000001);
}

// A whole scripted session with known secrets: no log line, dump or file written holds
// them, nor the session's record, nor what a replay of it writes; the record's placeholders
// keep the panel working.
TEST_F(AdPanel, SecretsAppearInNoLogDumpFileOrRecord) {
  const std::string key = "TopSecretMediaKey" + std::string(47, 'Q');
  const std::string client = "topsecretclient999";
  ASSERT_EQ(key.size(), 64u);
  const fs::path record = g.data_dir() / "record" / "session.json";
  fs::create_directories(record.parent_path());
  start(
      {{"loads", {"failed 1 net down", "cached"}}, {"shows", {"video error", "complete", "click"}}},
      Json({{"ad_media_key", key}, {"ad_client_id", client}, {"ad_slot_id", "1000001"}}).dump(),
      record);
  const fs::path dumps = g.data_dir() / "dumps";
  fs::create_directories(dumps);
  int n = 0;
  auto dump = [&] { ks::write_dump(g.engine(), dumps / ("d" + std::to_string(n++) + ".json")); };
  play();
  open();
  g.step(60);
  dump();
  tap_ad();  // after the failed load
  wait_loaded();
  tap_ad();  // video error
  watch();
  dump();
  tap_ad();  // complete: a heart back
  watch();
  dump();
  open();
  wait_loaded();
  tap_ad();  // click: the run ends
  watch();
  dump();
  g.step(5);
  dump();
  ASSERT_EQ(net().config()->media_key, key) << "the secrets were in use";
  ASSERT_EQ(tc().state().steps_left, 0);

  int lines = 0;
  for (const auto& l : g.engine().log().lines()) {
    ++lines;
    EXPECT_EQ(l.text.find(key), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find(client), std::string::npos) << l.text;
  }
  EXPECT_GT(lines, 10);
  for (const Json& c : net().calls()) {
    EXPECT_EQ(c.dump().find(key), std::string::npos);
    EXPECT_EQ(c.dump().find(client), std::string::npos);
  }
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(g.data_dir())) {
    if (!e.is_regular_file() || e.path().filename() == "settings.json") continue;
    ++files;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(key), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(client), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 5) << "the dumps and the store";

  // The record, and a replay of it into another folder. (The session was steered by hand
  // past the touches, so its replay goes another way at some frame; its start is restored
  // first.)
  g.stop();
  auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      static const char digits[] = "0123456789abcdef";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  auto read = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string recorded = read(record);
  ASSERT_FALSE(recorded.empty());
  for (const std::string& secret : {key, client, hex(key), hex(client)})
    EXPECT_EQ(recorded.find(secret), std::string::npos) << secret;
  const fs::path replayed = g.data_dir() / "record" / "replayed";
  const test::CommandResult r = test::shell(
      std::string(KS_KEYSWARM_BIN) + " --headless --data-dir " + replayed.string() + " --replay " +
      record.string() + " --dump " + (replayed.parent_path() / "d.json").string());
  EXPECT_TRUE(r.code == 0 || r.out.find("replay diverged at frame") != std::string::npos) << r.out;
  for (const std::string& secret : {key, client}) EXPECT_EQ(r.out.find(secret), std::string::npos);
  int replayed_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(replayed.parent_path())) {
    if (!e.is_regular_file() || e.path() == record) continue;
    ++replayed_files;
    const std::string bytes = read(e.path());
    for (const std::string& secret : {key, client, hex(key), hex(client)})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
  }
  EXPECT_GE(replayed_files, 2) << "the restored settings file and the store";
  const Json settings = Json::parse(read(replayed / "settings.json"));
  EXPECT_EQ(settings["ad_media_key"], "XxxXxxxxxXxxxxXxx" + std::string(47, 'X'));
  EXPECT_EQ(settings["ad_client_id"], "xxxxxxxxxxxxxxx000");
  EXPECT_EQ(settings["ad_slot_id"], "1000001") << "what is no secret is kept";

  // The placeholders have the shape of the real values: the panel takes them as it took
  // those, and offers its ad.
  PanelRun t;
  t.start(Json::object(), read(replayed / "settings.json"));
  t.play();
  t.open();
  t.wait_loaded();
  ASSERT_TRUE(t.net().config());
  EXPECT_EQ(t.net().config()->media_key, settings["ad_media_key"]);
  EXPECT_EQ(t.calls_named("create_reward_video_ad").size(), 1u);
}

}  // namespace
