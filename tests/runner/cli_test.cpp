// The keyswarm binary's command line: headless runs with dumps, bad options, prefs, the ad
// network's script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/runner.h"
#include "engine/output_file.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;

Result run(const std::string& args) {
  return test::shell(std::string(KS_KEYSWARM_BIN) + " " + args);
}

class Cli : public ::testing::Test {
 protected:
  std::string data() const { return "--data-dir " + dir.string(); }
  test::TempDir tmp;
  const fs::path dir = tmp.path();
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
      EXPECT_EQ(o["components"][0]["type"], "ScaleTween");
      EXPECT_EQ(o["components"][0]["enabled"], true);
      EXPECT_EQ(o["components"][0]["fields"]["is_running"], true);
      EXPECT_EQ(o["components"][0]["fields"]["target_size"],
                nlohmann::json::array({2.0, 2.0, 2.0}));
      EXPECT_EQ(o["position"], nlohmann::json::array({1.0, 2.0, 3.0}));
      EXPECT_GT(o["scale"][0].get<double>(), 0.0);
    } else if (o["path"] == "/World/Music") {
      EXPECT_EQ(o["components"][1]["fields"]["source"], "/World/Music");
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
  // Frame times outside 0.0001..1 s (a run that accepted one would stop after a frame).
  for (const char* dt : {"1e-8", "5e-10", "0", "-0.01", "0.00009", "1.01", "nan", "inf"}) {
    const Result r = run("--headless --frames 1 " + data() + " --fixed-dt " + dt);
    EXPECT_EQ(r.code, 2) << dt;
    EXPECT_NE(r.out.find("--fixed-dt must be between 0.0001 and 1 seconds"), std::string::npos)
        << dt << ": " << r.out;
  }
}

TEST_F(Cli, FrameTimesAtTheEndsOfTheRangeAreAccepted) {
  for (const char* dt : {"0.0001", "1"}) {
    const Result r =
        run("--headless " + data() +
            " --assets " KS_TEST_SOURCE_DIR "/tests/data --scene cli_small --frames 2 --fixed-dt " +
            dt);
    EXPECT_EQ(r.code, 0) << dt << ": " << r.out;
  }
}

// Output files replace only a regular file or nothing: a FIFO, a link, a device or a folder
// under the name stops the run before it starts, naming the path, and nothing is created,
// replaced or left beside it.
TEST_F(Cli, OutputsOntoAnythingButARegularFileAreRefusedAndLeaveNothing) {
  const fs::path fifo = dir / "fifo", link = dir / "link", target = dir / "target",
                 folder = dir / "folder", file = dir / "file.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::ofstream(target) << "kept";
  fs::create_symlink(target, link);
  fs::create_directories(folder);
  std::ofstream(dir / "not_a_folder") << "kept";
  // A device of our own, never one in /dev: a run that wrongly replaced it as root would
  // replace only this copy. Made where the test may make device nodes (root), skipped
  // elsewhere.
  const fs::path device = dir / "null";
  const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string option;
    fs::path path;
    std::string problem;
  };
  std::vector<Case> cases = {
      {"--dump", fifo, "is a FIFO, not a regular file"},
      {"--dump", link, "is a symbolic link, not a regular file"},
      {"--dump", folder, "is a folder, not a regular file"},
      {"--record", folder, "is a folder, not a regular file"},
      {"--record", link, "is a symbolic link, not a regular file"},
      {"--screenshot", fifo, "is a FIFO, not a regular file"},
      {"--screenshot-every 1", dir / "not_a_folder", "is no folder"},
  };
  if (have_device) {
    cases.push_back({"--screenshot", device, "is a device, not a regular file"});
    cases.push_back({"--record", device, "is a device, not a regular file"});
  }
  for (const Case& c : cases) {
    const Result r =
        run("--headless " + data() +
            " --assets " KS_TEST_SOURCE_DIR "/tests/data --scene cli_small --frames 2 " + c.option +
            " " + c.path.string());
    EXPECT_EQ(r.code, 2) << c.option << " " << c.path;
    EXPECT_EQ(r.out, "keyswarm: " + c.option.substr(0, c.option.find(' ')) + " " + c.path.string() +
                         ": it " + c.problem + "\n");
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::shell("cat " + target.string()).out, "kept");
  EXPECT_TRUE(fs::is_empty(folder));
  if (have_device) {
    EXPECT_EQ(fs::status(device).type(), fs::file_type::character);
    fs::remove(device);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"fifo", "folder", "link", "not_a_folder", "target"}));

  // A regular file is replaced, and a FILE.tmp a killed run left is no obstacle.
  std::ofstream(file) << "old";
  std::ofstream(file.string() + ".tmp") << "stale";
  const Result r =
      run("--headless " + data() +
          " --assets " KS_TEST_SOURCE_DIR "/tests/data --scene cli_small --frames 2 --dump " +
          file.string());
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(file);
  EXPECT_EQ(nlohmann::json::parse(in)["frame"], 2);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// What comes under the name while the run goes on is not replaced either, and a link at
// FILE.tmp is never followed.
TEST(OutputFile, ANameThatIsNoLongerARegularFileOrALinkedTemporaryIsRefused) {
  const test::TempDir tmp;
  const fs::path& dir = tmp.path();
  const fs::path out = dir / "out.json", elsewhere = dir / "elsewhere";
  std::ofstream(elsewhere) << "kept";
  fs::create_symlink(elsewhere, out.string() + ".tmp");
  try {
    ks::write_output_file(out, "{}");
    ADD_FAILURE() << "a link at the temporary name was written through";
  } catch (const ks::OutputFileError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + out.string() + ": " + out.string() +
                                         ".tmp is a symbolic link, not a regular file");
  }
  EXPECT_EQ(test::shell("cat " + elsewhere.string()).out, "kept");
  EXPECT_FALSE(fs::exists(out));
  fs::remove(out.string() + ".tmp");
  ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
  EXPECT_THROW(ks::write_output_file(out, "{}"), ks::OutputFileError);
  EXPECT_EQ(fs::status(out).type(), fs::file_type::fifo);
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
}

// Every file a scene names is read through the bounded reader: a mesh, a texture or a sound
// that is a FIFO is refused at once (naming it), where opening it would wait for a writer
// for ever.
TEST_F(Cli, AScenesMeshOrTextureThatIsAFifoIsRefusedNotWaitedFor) {
  const fs::path assets = dir / "assets";
  for (const char* sub : {"scenes", "meshes", "textures"}) fs::create_directories(assets / sub);
  ASSERT_EQ(mkfifo((assets / "meshes" / "fifo.obj").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((assets / "textures" / "fifo.png").c_str(), 0644), 0);
  std::ofstream(assets / "scenes" / "fifo_mesh.json")
      << R"({"objects": [{"name": "A", "components": [)"
         R"({"type": "MeshRenderer", "mesh": "meshes/fifo.obj"}]}]})";
  std::ofstream(assets / "scenes" / "fifo_texture.json")
      << R"({"objects": [{"name": "A", "components": [{"type": "MeshRenderer", "mesh": "cube",)"
         R"( "material": {"texture": "textures/fifo.png"}}]}]})";
  const std::pair<const char*, std::string> cases[] = {
      {"fifo_mesh", "scenes/fifo_mesh.json: /A: MeshRenderer.mesh: cannot read mesh file " +
                        (assets / "meshes" / "fifo.obj").string() + ": not a regular file"},
      {"fifo_texture", "cannot open texture textures/fifo.png: not a regular file"},
  };
  for (const auto& [scene, expected] : cases) {
    // `timeout` ends a run that would hang; the game must be done long before.
    const Result r =
        test::shell("timeout 60 " + std::string(KS_KEYSWARM_BIN) + " --headless " + data() +
                    " --frames 1 --assets " + assets.string() + " --scene " + scene);
    EXPECT_EQ(r.code, 1) << scene << ": " << r.out;
    EXPECT_NE(r.out.find(expected), std::string::npos) << scene << ": " << r.out;
  }
}

// The manual page is made from --help and --version (help2man): one line, name and version.
TEST_F(Cli, VersionPrintsTheNameAndVersionAndExitsZero) {
  const Result r = run("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "keyswarm " + ks::version() + "\n");
  EXPECT_EQ(ks::version(), "0.1.0");
}

TEST_F(Cli, HelpPrintsTheUsageAndExitsZero) {
  for (const char* args : {"-h", "--help", "--headless --help"}) {
    const Result r = run(args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out.rfind("usage: keyswarm", 0), 0u) << args;
    EXPECT_NE(r.out.find("--screenshot FILE"), std::string::npos) << args;
  }
}

// An X display number no server holds on this machine (no socket, no lock file).
std::string free_display() {
  for (int n = 79;; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
}

// A headless screenshot run starts its GL context on a thread while its frames are stepped:
// a context that cannot start still ends the run with its one line and no file, whether
// frames were stepped first or none were.
TEST_F(Cli, HeadlessScreenshotWithoutAContextSaysWhyAndWritesNothing) {
  for (const char* frames : {"30", "0"}) {
    SCOPED_TRACE(frames);
    const fs::path shot = dir / "shot.png";
    const Result r =
        test::shell(std::string("env SDL_VIDEODRIVER=dummy ") + KS_KEYSWARM_BIN +
                    " --headless --data-dir " + (dir / "data").string() + " --frames " + frames +
                    " --screenshot " + shot.string() + " 2>&1");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("keyswarm: cannot open a window (video driver dummy): ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(shot));
  }
}

TEST_F(Cli, WindowedStartWithoutADisplaySaysSoInOneLine) {
  // A DISPLAY naming no server: SDL would fall back to its invisible offscreen driver and
  // the game would draw for ever into no window. (The runtime folder keeps the Wayland
  // library's own complaint about a missing one out of the output.)
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  // (SDL's probe of X11 loads libdbus, which keeps an allocation to the end: under the
  // sanitizers that would be reported as a leak of the system library, so not looked for.)
  const std::string no_server =
      "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ASAN_OPTIONS=detect_leaks=0 XDG_RUNTIME_DIR=" +
      (dir / "run").string() + " DISPLAY=" + free_display();
  fs::create_directories(dir / "data");
  const std::string data = "--data-dir " + (dir / "data").string();
  for (const std::string& env :
       {std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER"),
        std::string("env SDL_VIDEODRIVER=offscreen"), std::string("env SDL_VIDEODRIVER=dummy"),
        no_server}) {
    const std::string cmd = env + " timeout 60 " + KS_KEYSWARM_BIN + " " + data + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << env;
    EXPECT_EQ(out.rfind("keyswarm: no display: ", 0), 0u) << env << ": " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << env << ": " << out;
    EXPECT_TRUE(fs::is_empty(dir / "data")) << env;  // nothing was started
  }
}

// tools/play.sh says what to do before it spends minutes installing and building.
TEST_F(Cli, PlayScriptWithoutADisplaySaysWhatToDoBeforeBuilding) {
  std::vector<std::string> envs = {"env -u DISPLAY -u WAYLAND_DISPLAY"};
  if (std::system("command -v xdpyinfo >/dev/null") == 0)
    envs.push_back("env -u WAYLAND_DISPLAY DISPLAY=" + free_display());
  for (const std::string& env : envs) {
    const Result r = test::shell(env + " timeout 20 bash " KS_TEST_SOURCE_DIR "/tools/play.sh");
    EXPECT_EQ(r.code, 1) << env << ": " << r.out;
    EXPECT_EQ(r.out.rfind("play.sh: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("xvfb-run -a bash tools/play.sh"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

// A windowed start on a 1366 x 768 screen: the 540 x 960 window opens inside it, shrunk to
// its height with its shape kept (the place it remembers at the end says where it was).
TEST_F(Cli, TheWindowOpensInsideASmallScreen) {
  if (std::system("command -v xvfb-run >/dev/null") != 0)
    GTEST_SKIP() << "needs xvfb-run (tools/install-deps.sh)";
  const Result r = test::shell(
      "env -u LD_PRELOAD ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
      "xvfb-run -a -s '-screen 0 1366x768x24' " +
      std::string(KS_KEYSWARM_BIN) + " --frames 20 " + data());
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream in(dir / "window.json");
  const auto place = nlohmann::json::parse(in);
  const int x = place["x"], y = place["y"], w = place["width"], h = place["height"];
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, 1366);
  EXPECT_LE(y + h, 768);
  EXPECT_GE(h, 700) << "as tall as the screen allows";
  EXPECT_NEAR(static_cast<double>(w) / h, 540.0 / 960.0, 0.01);
}

TEST_F(Cli, HeadlessRunWithoutADataFolderLeavesThePlayersProgressAlone) {
  fs::create_directories(dir / "tmp");
  const fs::path script = dir / "tap.json";
  std::ofstream(script) << R"([{"frame": 5, "type": "tap", "object": "/Canvas/StartButton"}])";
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
  EXPECT_NE(
      r.out.find("scenes/cli_bad_ref.json: /A: MelodyPlayer.source: no object at \"/Missing\""),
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
  std::ofstream(script) << R"([{"frame": 5, "type": "tap", "object": "/Canvas/StartButton"}])";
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

TEST_F(Cli, ABadAdsScriptStopsTheGameWithStatus2) {
  const fs::path bad = dir / "bad.json";
  std::ofstream(bad) << R"({"loads": ["loaded", "nope"]})";
  const std::string base = "--headless " + data() + " --frames 2 ";
  Result r = run(base + "--ads " + bad.string());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("ads script " + bad.string() + ": loads[1]: unknown load result \"nope\""),
            std::string::npos)
      << r.out;

  std::ofstream(bad, std::ios::trunc) << R"({"loads": [)";
  r = run(base + "--ads " + bad.string());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("ads script " + bad.string() + ": not valid JSON: "), std::string::npos)
      << r.out;

  r = run(base + "--ads " + (dir / "missing.json").string());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("missing.json: cannot open file"), std::string::npos) << r.out;

  r = run(base + "--ads");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("--ads needs a file"), std::string::npos) << r.out;

  const fs::path good = dir / "good.json";
  std::ofstream(good) << R"({"shows": ["click"]})";
  r = run(base + "--scene 1 --ads " + good.string());
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace

TEST(CliOptions, RenderDrawsHeadlessFramesWithoutScreenshots) {
  std::string error;
  const auto plain = ks::parse_options({"--headless"}, error);
  const auto drawn = ks::parse_options({"--headless", "--render"}, error);
  ASSERT_TRUE(plain && drawn) << error;
  EXPECT_FALSE(plain->render);
  EXPECT_TRUE(drawn->render);
  EXPECT_TRUE(drawn->screenshot.empty());
  EXPECT_NE(ks::usage().find("--render"), std::string::npos);
}
