// The keyswarm binary's command line: headless runs with dumps, bad options, prefs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

Result run(const std::string& args) {
  const std::string cmd = std::string(KS_KEYSWARM_BIN) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class Cli : public ::testing::Test {
 protected:
  Cli() {
    dir = fs::temp_directory_path() /
          ("ks-cli-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~Cli() override { fs::remove_all(dir); }
  std::string data() const { return "--data-dir " + dir.string(); }
  fs::path dir;
};

TEST_F(Cli, HeadlessRunWritesTheSceneDump) {
  const fs::path out = dir / "out.json";
  const Result r =
      run("--headless " + data() +
          " --assets " KS_TEST_SOURCE_DIR "/tests/data --scene cli_small --frames 5 --dump " +
          out.string());
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(out);
  const auto j = nlohmann::json::parse(in);
  EXPECT_EQ(j["scene"], "cli_small");
  EXPECT_EQ(j["frame"], 5);
  bool found = false;
  for (const auto& o : j["objects"])
    if (o["path"] == "/World/Popper") {
      found = true;
      EXPECT_EQ(o["components"][0]["type"], "Scal_Action");
      EXPECT_EQ(o["components"][0]["enabled"], true);
      EXPECT_EQ(o["components"][0]["fields"]["is_doing_scal"], true);
      EXPECT_EQ(o["components"][0]["fields"]["aim_size"], nlohmann::json::array({2.0, 2.0, 2.0}));
      EXPECT_EQ(o["position"], nlohmann::json::array({1.0, 2.0, 3.0}));
      EXPECT_GT(o["scale"][0].get<double>(), 0.0);
    } else if (o["path"] == "/World/Music") {
      EXPECT_EQ(o["components"][1]["fields"]["m_AudioSource"], "/World/Music");
    }
  EXPECT_TRUE(found);
}

TEST_F(Cli, DumpEveryNFramesWritesOneFilePerPeriod) {
  const Result r = run("--headless " + data() +
                       " --assets " KS_TEST_SOURCE_DIR
                       "/tests/data --scene cli_small --frames 6 --dump-every 2 " +
                       (dir / "dumps").string());
  ASSERT_EQ(r.code, 0) << r.out;
  for (int f : {2, 4, 6})
    EXPECT_TRUE(fs::exists(dir / "dumps" / ("frame_" + std::to_string(f) + ".json")));
  EXPECT_FALSE(fs::exists(dir / "dumps" / "frame_3.json"));
}

TEST_F(Cli, BadOptionsExitWithUsage) {
  for (const char* args : {"--bogus", "--frames", "--frames -3", "--frames abc", "--screen 12",
                           "--fixed-dt x", "--dump-every 0 d", "--seed"}) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.out.find("usage: keyswarm"), std::string::npos) << args;
  }
}

TEST_F(Cli, HelpPrintsTheUsageAndExitsZero) {
  for (const char* args : {"-h", "--help", "--headless --help"}) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: keyswarm", 0), 0u) << args;
    EXPECT_NE(r.out.find("--screenshot FILE"), std::string::npos) << args;
  }
}

TEST_F(Cli, WindowedStartWithoutADisplaySaysSoInOneLine) {
  for (const char* env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
                          "env SDL_VIDEODRIVER=offscreen", "env SDL_VIDEODRIVER=dummy"}) {
    const std::string cmd = std::string(env) + " " + KS_KEYSWARM_BIN + " " + data() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << env;
    EXPECT_EQ(out.rfind("keyswarm: no display: ", 0), 0u) << env << ": " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << env << ": " << out;
    EXPECT_TRUE(fs::is_empty(dir)) << env;  // nothing was started
  }
}

TEST_F(Cli, HeadlessRunWithoutADataFolderLeavesThePlayersProgressAlone) {
  fs::create_directories(dir / "tmp");
  const fs::path script = dir / "tap.json";
  std::ofstream(script) << R"([{"frame": 5, "type": "tap", "object": "/Canvas/StartBtn"}])";
  const std::string env = "env -u XDG_DATA_HOME HOME=" + (dir / "home").string() +
                          " TMPDIR=" + (dir / "tmp").string() + " ";
  const std::string cmd = env + KS_KEYSWARM_BIN + " --headless --input " + script.string() +
                          " --frames 45 --dump " + (dir / "out.json").string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out.json");
  EXPECT_EQ(nlohmann::json::parse(in)["scene"], "1");  // the run did write its progress
  EXPECT_FALSE(fs::exists(dir / "home"));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // and its temporary folder is gone
}

TEST_F(Cli, BackKeyOnTheTitleEndsTheRunAfterItsFrame) {
  const fs::path script = dir / "back.json";
  std::ofstream(script) << R"([{"frame": 10, "type": "back"}])";
  const fs::path out = dir / "out.json";
  const Result r = run("--headless " + data() + " --input " + script.string() +
                       " --frames 100 --dump " + out.string());
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(out);
  EXPECT_EQ(nlohmann::json::parse(in)["frame"], 10);
}

TEST_F(Cli, BadSceneFailsWithTheFileNamed) {
  const Result r =
      run("--headless " + data() +
          " --assets " KS_TEST_SOURCE_DIR "/tests/data --scene cli_bad_ref --frames 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(
                "scenes/cli_bad_ref.json: /A: Music_Ctrl.m_AudioSource: no object at \"/Missing\""),
            std::string::npos)
      << r.out;
}

TEST_F(Cli, PrefsSetGetAndDump) {
  const Result absent = run(data() + " prefs get now_key_num");
  EXPECT_EQ(absent.code, 1);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(run(data() + " prefs set keyboard_num @2").code, 2);
  ASSERT_EQ(run(data() + " prefs set --string keyboard_num @2").code, 0);
  ASSERT_EQ(run(data() + " prefs set now_key_num 12").code, 0);
  ASSERT_EQ(run(data() + " prefs set --string 5 7").code, 0);
  EXPECT_EQ(run(data() + " prefs dump").out,
            "5\tstring\t7\nkeyboard_num\tstring\t@2\nnow_key_num\tint\t12\n");
  EXPECT_EQ(run(data() + " prefs get keyboard_num").out, "@2\n");
  EXPECT_EQ(run(data() + " prefs frobnicate").code, 2);
}

}  // namespace

namespace {

TEST_F(Cli, ScriptedTapOnTheStartButtonLeadsToTheKeyboardScene) {
  const fs::path script = dir / "tap.json";
  std::ofstream(script) << R"([{"frame": 5, "type": "tap", "object": "/Canvas/StartBtn"}])";
  const fs::path out = dir / "out.json";
  const Result r = run("--headless " + data() + " --input " + script.string() +
                       " --frames 45 --dump " + out.string());
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(out);
  const auto j = nlohmann::json::parse(in);
  EXPECT_EQ(j["scene"], "1");  // the tap's click at frame 6, the scene 0.5 s later

  const Result bad =
      run("--headless " + data() + " --input " + (dir / "missing.json").string() + " --frames 5");
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.out.find("missing.json"), std::string::npos) << bad.out;
}

}  // namespace
