// The self-player: whole runs through the keyswarm binary from a fresh data folder, and in
// process, always by touches on what is on screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "ads/rewarded_ad_panel.h"
#include "backends/sim_ads/sim_ads.h"
#include "hearts/birds_and_hearts.h"
#include "navigation/scenes.h"
#include "platform/png.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "progress/stock_faces.h"
#include "run/run_controller.h"
#include "support/full_disk.h"
#include "support/game_run.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;

Result run(const std::string& args) {
  return test::shell(std::string(KS_KEYSWARM_BIN) + " " + args);
}

using test::fill_up;

class AutoplayBinary : public ::testing::Test {
 protected:
  AutoplayBinary() { fs::create_directories(dir / "data"); }
  std::string data() const { return "--data-dir " + (dir / "data").string(); }
  // The preference dump as key -> "type value".
  std::map<std::string, std::string> prefs() {
    const Result r = run(data() + " prefs dump");
    EXPECT_EQ(r.code, 0) << r.out;
    std::map<std::string, std::string> m;
    std::istringstream in(r.out);
    std::string key, type, value;
    while (in >> key >> type >> value) m[key] = type + " " + value;
    return m;
  }
  // The run controller's fields in the last periodic dump of the keyboard scene (after the
  // choice the painting scene follows).
  nlohmann::json last_run_fields() {
    std::map<long, fs::path> by_frame;
    for (const auto& e : fs::directory_iterator(dir / "dumps")) {
      const std::string n = e.path().stem().string();  // frame_N
      by_frame[std::stol(n.substr(n.find('_') + 1))] = e.path();
    }
    for (auto it = by_frame.rbegin(); it != by_frame.rend(); ++it) {
      std::ifstream in(it->second);
      const auto j = nlohmann::json::parse(in);
      nlohmann::json fields;
      for (const auto& o : j["objects"]) {
        if (o["path"] == "/HeroCube") cube_x = o["position"][0];
        if (o["path"] == "/Run")
          for (const auto& c : o["components"])
            if (c["type"] == "RunController") fields = c["fields"];
      }
      if (!fields.is_null()) return fields;
    }
    return {};
  }
  double cube_x = -1;  // where the last dump saw the hero cube
  // Plays from the title with the self-player until the frame limit. The change to the
  // painting scene comes after the choice; until that scene exists its failure ends the
  // run, so the run is judged by what it wrote.
  void play(long frames) {
    const Result r = run("--headless --autoplay --seed 5 --frames " + std::to_string(frames) +
                         " --dump-every 250 " + (dir / "dumps").string() + " " + data());
    if (r.code != 0) {
      EXPECT_NE(r.out.find("scenes/2.json"), std::string::npos) << r.out;
    }
  }
  test::TempDir tmp;
  const fs::path dir = tmp.path();
};

TEST_F(AutoplayBinary, FromAFreshFolderTheTitleAWhole11StepRunAndTheChoice) {
  play(2000);  // to the painting scene, before the self-player comes back for the next run
  EXPECT_EQ(last_run_fields()["rolls"], 11) << "11 rolls";
  EXPECT_EQ(cube_x, 11) << "the cube stands at the goal";
  const auto p = prefs();
  // The self-player takes the first uncollected key: key 0 of the first set.
  EXPECT_EQ(p.at("0"), "int 1");
  EXPECT_EQ(p.at("now_collecting_key_num"), "int 2");
  EXPECT_EQ(p.at("already_collected_key_num"), "int 1");
  EXPECT_EQ(p.at("now_key_num"), "int 0");
  int flags = 0;
  for (int k = 0; k <= 83; ++k) flags += p.count(std::to_string(k));
  EXPECT_EQ(flags, 1) << "one key collected";
}

TEST_F(AutoplayBinary, WithTheCounterAt82StoredTheRunHas92Steps) {
  ASSERT_EQ(run(data() + " prefs set now_collecting_key_num 82").code, 0);
  play(9200);
  EXPECT_EQ(last_run_fields()["rolls"], 92);
  EXPECT_EQ(cube_x, 92);
  const auto p = prefs();
  EXPECT_EQ(p.at("0"), "int 1");
  EXPECT_EQ(p.at("now_collecting_key_num"), "int 83");
  EXPECT_EQ(p.at("already_collected_key_num"), "int 82");
}

TEST(Autoplay, AnErrorChanceOutside0To1IsRefused) {
  for (const char* bad : {"2", "-0.1", "nan", "x"}) {
    const Result r = run(std::string("--headless --autoplay --frames 1 --autoplay-errors ") + bad);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.out.find("--autoplay-errors"), std::string::npos) << r.out;
  }
}

TEST(Autoplay, WrongAnswersFlashButNeverRoll) {
  struct Case {
    float errors;
    bool reaches_goal;
  } cases[] = {{1.0f, false}, {0.3f, true}};
  for (const Case& c : cases) {
    test::GameRun g;
    test::GameRun::Options o;
    o.scene = game::kKeyboardScene;
    o.seed = 11;
    o.autoplay = true;
    o.autoplay_errors = c.errors;
    g.start(o);
    auto& tc = *g.engine().scene().find_component<game::RunController>();
    int flashes = 0;
    float before = 0;
    // The choosing phase: its guide line is up and the cube gone (the first-run hint stands
    // in the same place during the run).
    auto choosing = [&] { return tc.guide_text->active_self() && !tc.hero_cube->active_self(); };
    for (int frames = 0; frames < 5000 && !choosing(); ++frames) {
      g.step();
      flashes += tc.state().dark_flash_time > before;  // each wrong answer restarts the dark flash
      before = tc.state().dark_flash_time;
    }
    EXPECT_GT(flashes, 0) << c.errors;
    EXPECT_EQ(choosing(), c.reaches_goal) << c.errors;
    if (!c.reaches_goal) {
      EXPECT_EQ(tc.state().steps_left, 11);
      EXPECT_EQ(tc.hero_cube->position().x, 0);
      EXPECT_GT(flashes, 20);
    }
  }
}

}  // namespace

// Out of hearts the self-player watches the offered video: the first (watched to the end)
// gives a heart back, the second is clicked, which ends the run as won before the goal.
TEST_F(AutoplayBinary, OutOfHeartsTheVideoGivesAHeartAndAClickOnTheNextEndsTheRun) {
  const fs::path script = dir / "ads.json";
  std::ofstream(script) << R"({"shows": ["complete", "click"]})";
  const Result r =
      run("--headless --autoplay --autoplay-errors 0.8 --ads " + script.string() +
          " --seed 3 --frames 3800 --dump-every 250 " + (dir / "dumps").string() + " " + data());
  auto count = [&](const std::string& s) {
    int n = 0;
    for (auto at = r.out.find(s); at != std::string::npos; at = r.out.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("RewardVideoAd OnAdShow"), 2) << r.out;
  EXPECT_EQ(count("OnRewardVerify rewardVerify: True"), 2);
  EXPECT_EQ(count("error: 激励视频 点击"), 1);
  const nlohmann::json fields = last_run_fields();
  EXPECT_EQ(fields["steps_left"], 0);
  EXPECT_LT(cube_x, 11) << "the click ended the run before the goal";
  const auto p = prefs();
  EXPECT_EQ(p.at("0"), "int 1");
  EXPECT_EQ(p.at("already_collected_key_num"), "int 1");
  EXPECT_EQ(p.at("now_key_num"), "int 0");
}

// Through the binary: the network's hostile error texts reach the terminal escaped, on the
// line they belong to; none makes a tagged line of its own, and no ESC, BEL or NUL gets out.
TEST_F(AutoplayBinary, TheNetworksTextCannotForgeALogLine) {
  const std::string hostile = std::string("x\n[Corvel:Dapsel] forged\x1b[2J\x07 a") + '\0' + "b";
  const fs::path script = dir / "ads.json";
  std::ofstream(script) << nlohmann::json({{"loads", {"failed 5 " + hostile}},
                                           {"upload", "failed 503 " + hostile}})
                               .dump();
  const Result r = run("--headless --autoplay --autoplay-errors 0.8 --ads " + script.string() +
                       " --seed 3 --frames 3800 " + data() + " 2>&1");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string shown = R"(x\n[Corvel:Dapsel] forged\x1b[2J\x07 a\x00b)";
  EXPECT_NE(r.out.find("error: 加载激励视频错误! 错误 code: 5 message: " + shown + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("上报失败 code: 503 message: " + shown + " | Time: "), std::string::npos);
  EXPECT_EQ(r.out.find("\n[Corvel:Dapsel] forged"), std::string::npos);
  EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos);
}

// Through the binary, a session on a full disk (a full tmpfs where one can be mounted, as
// root; elsewhere the file-size limit with its signal ignored, which refuses the first byte
// the same way): the progress is read as it is, the choice and the painting's saves fail
// with a line each, and nothing in the folder changes: no key image without its flag.
TEST_F(AutoplayBinary, ASessionOnAFullDiskKeepsTheProgressAsItIsAndWritesNoFace) {
  const fs::path mnt = dir / "mnt";
  fs::create_directories(mnt);
  const bool tmpfs =
      ::geteuid() == 0 &&
      std::system(("mount -t tmpfs -o size=8m tmpfs " + mnt.string() + " 2>/dev/null").c_str()) ==
          0;
  const fs::path data = tmpfs ? mnt / "data" : dir / "data";
  fs::create_directories(data);
  const std::string bin = std::string(KS_KEYSWARM_BIN) + " --data-dir " + data.string();
  ASSERT_EQ(test::shell(bin + " prefs set keyboard_num_total 2").code, 0);
  std::string limit;
  if (tmpfs)
    fill_up(mnt / "fill");
  else
    limit = "trap '' XFSZ; ulimit -f 0; ";
  const Result r = test::shell("sh -c \"" + limit + "exec " + bin +
                               " --headless --autoplay --seed 5 --frames 6000\" 2>&1");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename());
  const Result dump = test::shell(bin + " prefs dump 2>&1");
  if (tmpfs) std::system(("umount " + mnt.string()).c_str());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("for writing ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("prefs: cannot write '0', 'now_collecting_key_num'"), std::string::npos);
  EXPECT_NE(r.out.find("files: not saving '" + (data / "0").string() +
                       "': the progress store cannot be written"),
            std::string::npos);
  for (const auto& n : names) EXPECT_EQ(n.rfind("prefs.sqlite", 0), 0u) << n;
  EXPECT_EQ(dump.out, "keyboard_num_total\tint\t2\n");
}

// The whole loop by touches alone: title, a run, the choice of key 0, a few strokes with
// undo, redo, a slider and the picker in the painting scene, and back; the keyboard scene
// then wears the face the file holds.
TEST(Autoplay, PaintsTheChosenKeyAndTheKeyboardSceneShowsThePaintedFace) {
  test::GameRun g;
  test::GameRun::Options o;
  o.seed = 5;
  o.autoplay = true;
  g.start(o);
  const fs::path file = g.data_dir() / "0";
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == game::kPaintingScene; }, 4000), 0);
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == game::kKeyboardScene; }, 2000), 0)
      << "the self-player goes back";
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ks::Texture painted(1, 1);
  ASSERT_TRUE(ks::decode_png(bytes, painted, g.engine().log(), "0"));
  EXPECT_EQ(painted.width(), 256);
  EXPECT_EQ(g.engine().scene().find_component<game::RunController>()->state().keyboard_num_str, "");
  ks::GameObject* key = nullptr;
  ASSERT_GT(g.step_until(
                [&] {
                  key = g.find("0_key");
                  return key != nullptr && key->get<ks::MeshRenderer>()->mat().main_texture &&
                         key->get<ks::MeshRenderer>()->mat().main_texture->name.empty();
                },
                600),
            0);
  const ks::Texture& shown = *key->get<ks::MeshRenderer>()->mat().main_texture;
  EXPECT_EQ(shown.width(), painted.width());
  EXPECT_TRUE(std::equal(shown.pixels().begin(), shown.pixels().end(), painted.pixels().begin()));
  // The strokes changed the stock face.
  const auto stock = g.engine().scene().find_component<game::StockFaces>()->faces.at(0);
  EXPECT_FALSE(
      std::equal(stock->pixels().begin(), stock->pixels().end(), painted.pixels().begin()));
}

namespace {

// What the player sees, in short: the scene, the buttons shown and usable, the steps left,
// the hearts, and the wrong answers so far (each one darkens the keys: the game answers the
// tap). The self-player is stuck when this stays the same for long.
std::string screen_of(test::GameRun& g, int wrong_answers) {
  ks::Engine& e = g.engine();
  std::string s = e.scene_name();
  for (ks::Button* b : e.scene().find_components<ks::Button>())
    if (b->object().active_in_hierarchy() && b->interactable) s += " " + b->object().path();
  if (auto* tc = e.scene().find_component<game::RunController>())
    s += " steps " + std::to_string(tc->state().steps_left) + " wrong " +
         std::to_string(wrong_answers);
  if (auto* h = e.scene().find_component<game::BirdsAndHearts>())
    s += " hearts " + std::to_string(h->hearts_left);
  if (g.find("/Advertisement") != nullptr) s += " advertisement";
  return s;
}

struct Stay {
  double seconds = 0;
  std::string screen;
  long from_frame = 0;
  int ad_clicks = 0;  // clicks on the ad the session made
};

// The longest time of game time the screen stayed the same in a session of `frames` frames.
// With `advertisement` the network shows its own advertisement on screen (as in windowed
// runs) instead of following a script.
Stay longest_stay(std::uint64_t seed, float errors, long frames, bool advertisement = false) {
  test::GameRun g;
  test::GameRun::Options o;
  o.seed = seed;
  o.autoplay = true;
  o.autoplay_errors = errors;
  g.start(o);
  g.engine().backend<ks::SimAdNetwork>()->interactive = advertisement;
  Stay longest;
  std::string screen;
  double since = 0;
  long since_frame = 0;
  int wrong = 0;
  float dark = 0;
  for (long f = 1; f <= frames; ++f) {
    g.step();
    if (auto* tc = g.engine().scene().find_component<game::RunController>()) {
      wrong += tc->state().dark_flash_time > dark;  // each wrong answer starts the dark flash again
      dark = tc->state().dark_flash_time;
    } else {
      dark = 0;
    }
    const std::string now = screen_of(g, wrong);
    const double t = g.engine().game_time();
    if (now != screen) {
      screen = now;
      since = t;
      since_frame = f;
    } else if (t - since > longest.seconds) {
      longest = {t - since, screen, since_frame};
    }
  }
  for (const auto& l : g.engine().log().lines()) longest.ad_clicks += l.text == "激励视频 点击";
  return longest;
}

}  // namespace

// Sessions that answer wrongly most of the time go through the ad panel again and again;
// the self-player never sits on one screen for more than 30 s of game time.
TEST(Autoplay, WithManyWrongAnswersNoScreenHoldsItLong) {
  struct Case {
    std::uint64_t seed;
    bool advertisement;
  } cases[] = {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {1, true}, {2, true}};
  int ad_clicks = 0;
  for (const Case& c : cases) {
    const Stay s = longest_stay(c.seed, 0.8f, 20000, c.advertisement);
    std::printf("seed %llu%s: longest stay %.1f s from frame %ld on \"%s\", %d ad clicks\n",
                static_cast<unsigned long long>(c.seed), c.advertisement ? " (advertisement)" : "",
                s.seconds, s.from_frame, s.screen.c_str(), s.ad_clicks);
    EXPECT_LT(s.seconds, 30) << "seed " << c.seed << " from frame " << s.from_frame << " on "
                             << s.screen;
    if (c.advertisement) ad_clicks += s.ad_clicks;
  }
  EXPECT_GT(ad_clicks, 0) << "the self-player taps the advertisement at times, then closes it";
}

namespace {

// The keyboard scene with the self-player answering most questions wrongly (so the hearts
// run out) and the ad network scripted by `script`.
struct WrongRun {
  explicit WrongRun(const std::string& script) {
    const fs::path file = g.data_dir() / "ads.json";
    std::ofstream(file) << script;
    test::GameRun::Options o;
    o.scene = game::kKeyboardScene;
    o.seed = 4;
    o.autoplay = true;
    o.autoplay_errors = 0.8f;
    o.ads = file;
    g.start(o);
  }
  game::RewardedAdPanel* ads() {
    return g.engine().scene().find_component<game::RewardedAdPanel>(true);
  }
  bool panel_shown() { return ads() != nullptr && ads()->object().active_self(); }
  ks::SimAdNetwork& net() { return *g.engine().backend<ks::SimAdNetwork>(); }
  bool logged(const std::string& text) {
    for (const auto& l : g.engine().log().lines())
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  test::GameRun g;
};

}  // namespace

// A skipped video leaves the panel with only the replay button usable: the self-player
// replays within a few seconds instead of waiting on the watch button.
TEST(Autoplay, OnAPanelWithOnlyReplayLeftItReplays) {
  WrongRun r(R"({"shows": ["skip"]})");
  ASSERT_GT(r.g.step_until([&] { return r.logged("OnSkippedVideo"); }, 8000), 0);
  ASSERT_TRUE(r.panel_shown());
  EXPECT_FALSE(r.ads()->watch_button->interactable);
  EXPECT_TRUE(r.g.get("/Canvas/AdPanel/ReplayButton").active_self());
  const ks::Ref<game::RewardedAdPanel> panel(r.ads());
  const int frames = r.g.step_until([&] { return !panel; }, 1200);
  ASSERT_GT(frames, 0) << "the scene was never reloaded";
  EXPECT_LT(frames, 60 * 6);
  EXPECT_EQ(r.ads()->times_shown, 0);
}
