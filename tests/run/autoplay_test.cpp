// The self-player: whole runs through the keyswarm binary from a fresh data folder, and in
// process, always by touches on what is on screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "hearts/pird_and_heart_manager.h"
#include "platform/png.h"
#include "platform/render.h"
#include "progress/tex_collector.h"
#include "run/touch_ctrl.h"
#include "support/game_run.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;

Result run(const std::string& args) {
  return test::shell(std::string(KS_KEYSWARM_BIN) + " " + args);
}

class AutoplayBinary : public ::testing::Test {
 protected:
  AutoplayBinary() {
    dir = fs::temp_directory_path() /
          ("ks-autoplay-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "data");
  }
  ~AutoplayBinary() override { fs::remove_all(dir); }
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
            if (c["type"] == "Touch_Ctrl") fields = c["fields"];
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
  fs::path dir;
};

TEST_F(AutoplayBinary, FromAFreshFolderTheTitleAWhole11StepRunAndTheChoice) {
  play(2000);  // to the painting scene, before the self-player comes back for the next run
  EXPECT_EQ(last_run_fields()["pird_fly_speed_up_fac"], 11) << "11 rolls";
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
  EXPECT_EQ(last_run_fields()["pird_fly_speed_up_fac"], 92);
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
    o.scene = "1";
    o.seed = 11;
    o.autoplay = true;
    o.autoplay_errors = c.errors;
    g.start(o);
    auto& tc = *g.engine().scene().find_component<game::Touch_Ctrl>();
    int flashes = 0;
    float before = 0;
    // The choosing phase: its guide line is up and the cube gone (the first-run hint stands
    // in the same place during the run).
    auto choosing = [&] {
      return tc.guide_text_obj->active_self() && !tc.cube_trans->active_self();
    };
    for (int frames = 0; frames < 5000 && !choosing(); ++frames) {
      g.step();
      flashes += tc.keys_black_clr_tim > before;  // each wrong answer restarts the dark flash
      before = tc.keys_black_clr_tim;
    }
    EXPECT_GT(flashes, 0) << c.errors;
    EXPECT_EQ(choosing(), c.reaches_goal) << c.errors;
    if (!c.reaches_goal) {
      EXPECT_EQ(tc.step_num, 11);
      EXPECT_EQ(tc.cube_trans->position().x, 0);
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
  EXPECT_EQ(fields["step_num"], 0);
  EXPECT_LT(cube_x, 11) << "the click ended the run before the goal";
  const auto p = prefs();
  EXPECT_EQ(p.at("0"), "int 1");
  EXPECT_EQ(p.at("already_collected_key_num"), "int 1");
  EXPECT_EQ(p.at("now_key_num"), "int 0");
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
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == "2"; }, 4000), 0);
  ASSERT_GT(g.step_until([&] { return g.engine().scene_name() == "1"; }, 2000), 0)
      << "the self-player goes back";
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ks::Texture painted(1, 1);
  ASSERT_TRUE(ks::decode_png(bytes, painted, g.engine().log(), "0"));
  EXPECT_EQ(painted.width(), 256);
  EXPECT_EQ(g.engine().scene().find_component<game::Touch_Ctrl>()->keyboard_num_str, "");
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
  const auto stock = g.engine().scene().find_component<game::Tex_Collector>()->texs.at(0);
  EXPECT_FALSE(
      std::equal(stock->pixels().begin(), stock->pixels().end(), painted.pixels().begin()));
}
