// Session records: a self-played session recorded with --record and played back with
// --headless --replay gives the same dumps, store and files; a replay that goes another
// way stops naming the frame; bad records and option mixes are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = test::CommandResult;
using test::shell;

Result run(const std::string& args) {
  return shell(std::string(KS_KEYSWARM_BIN) + " " + args);
}

std::string read(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Replay : public ::testing::Test {
 protected:
  std::string data(const char* name) const { return "--data-dir " + (dir / name).string(); }
  // The game's files in a data folder (not the store), name -> bytes.
  std::map<std::string, std::string> files(const char* name) const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir / name))
      if (!e.path().filename().string().starts_with("prefs.sqlite"))
        m[e.path().filename().string()] = read(e.path());
    return m;
  }
  // Records a self-played session that starts with some progress and a painted face.
  void record(const std::string& extra = "") {
    fs::create_directories(dir / "rec");
    ASSERT_EQ(run(data("rec") + " prefs set now_collecting_key_num 2").code, 0);
    std::ofstream(dir / "rec" / "5", std::ios::binary) << std::string("\x89PNG not really", 15);
    const Result r = run("--headless --autoplay --autoplay-errors 0.3 --seed 7 --frames 4000 " +
                         data("rec") + " --record " + (dir / "session.json").string() + " --dump " +
                         (dir / "rec.json").string() + " --dump-every 400 " +
                         (dir / "rec_dumps").string() + extra);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  Result replay(const fs::path& file, const char* data_name = "play") {
    return run("--headless " + data(data_name) + " --replay " + file.string() + " --dump " +
               (dir / "play.json").string() + " --dump-every 400 " + (dir / "play_dumps").string());
  }
  test::TempDir tmp;
  const fs::path dir = tmp.path();
};

TEST_F(Replay, ARecordedSelfPlayedSessionReplaysToTheSameDumpsStoreAndFiles) {
  record();
  const Result r = replay(dir / "session.json");
  ASSERT_EQ(r.code, 0) << r.out;
  // A dump names the data folder (the painting scene's key image path): one name for both.
  auto dump = [&](const fs::path& file, const char* data_name) {
    std::string text = read(file);
    const std::string folder = (dir / data_name).string();
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
      text.replace(at, folder.size(), "DATA");
    return text;
  };
  EXPECT_EQ(dump(dir / "play.json", "play"), dump(dir / "rec.json", "rec")) << "the final dump";
  int dumps = 0;
  for (const auto& e : fs::directory_iterator(dir / "rec_dumps")) {
    EXPECT_EQ(dump(dir / "play_dumps" / e.path().filename(), "play"), dump(e.path(), "rec"))
        << e.path();
    ++dumps;
  }
  EXPECT_EQ(dumps, 10);
  const std::string store = run(data("rec") + " prefs dump").out;
  EXPECT_EQ(run(data("play") + " prefs dump").out, store);
  EXPECT_NE(store.find("already_collected_key_num\tint\t2"), std::string::npos)
      << "the session collected a key: " << store;
  EXPECT_EQ(files("play"), files("rec"));
  EXPECT_EQ(files("play").at("5"), std::string("\x89PNG not really", 15));
}

// The back key is part of the session: a scripted run left through Escape and the give-up
// dialog (back, go on, back, give up) replays to the same end on the title screen.
TEST_F(Replay, TheBackKeyIsRecordedAndReplayed) {
  std::ofstream(dir / "in.json") << R"([
    {"frame": 230, "type": "tap", "object": "/Canvas/StartButton"},
    {"frame": 400, "type": "tap", "object": "/Canvas/StartJudgingButton"},
    {"frame": 480, "type": "back"},
    {"frame": 520, "type": "tap", "object": "/Canvas/GiveUpPanel/GoOnButton"},
    {"frame": 560, "type": "back"},
    {"frame": 600, "type": "tap", "object": "/Canvas/GiveUpPanel/GiveUpButton"}])";
  const Result r = run("--headless --scene 1 --seed 3 --screen 540x960 --frames 700 --input " +
                       (dir / "in.json").string() + " " + data("rec") + " --record " +
                       (dir / "session.json").string() + " --dump " + (dir / "rec.json").string());
  ASSERT_EQ(r.code, 0) << r.out;
  const auto rec = nlohmann::json::parse(read(dir / "session.json"));
  int backs = 0;
  for (const auto& t : rec["touches"])
    if (t["type"] == "back") {
      EXPECT_EQ(t.size(), 2u) << t.dump();
      EXPECT_TRUE(t["frame"] == 480 || t["frame"] == 560) << t.dump();
      ++backs;
    }
  EXPECT_EQ(backs, 2);
  std::string last_scene;
  for (const auto& f : rec["frames"])
    if (f.contains("scene")) last_scene = f["scene"];
  EXPECT_EQ(last_scene, "title") << "the run was given up";
  const Result p = replay(dir / "session.json");
  ASSERT_EQ(p.code, 0) << p.out;
  EXPECT_EQ(read(dir / "play.json"), read(dir / "rec.json"));
}

// A record changed by hand goes another way: the replay stops at the first checkpoint that
// does not hold.
TEST_F(Replay, AReplayThatGoesAnotherWayStopsNamingTheFrame) {
  record();
  const auto original = nlohmann::json::parse(read(dir / "session.json"));
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"an object count", [](nlohmann::json& j) { j["frames"][299]["objects"] = 1; },
       "replay diverged at frame 300: the record has scene \"1\" with 1 objects"},
      {"the first tap later",
       [](nlohmann::json& j) {
         for (int i : {0, 1}) j["touches"][i]["frame"] = j["touches"][i]["frame"].get<int>() + 40;
       },
       "replay diverged at frame "},
      {"another seed", [](nlohmann::json& j) { j["seed"] = 8; }, "replay diverged at frame "},
      // A build of another simulation (the physics' contact order) says so before it starts.
      {"an older simulation", [](nlohmann::json& j) { j["simulation"] = 2; },
       "recorded by a build of simulation version 2; this build runs version 3 and cannot play "
       "it back exactly"},
      {"no simulation version (records before it was kept)",
       [](nlohmann::json& j) { j.erase("simulation"); },
       "recorded by a build of simulation version 1; this build runs version 3"},
      {"a newer simulation", [](nlohmann::json& j) { j["simulation"] = 4; },
       "recorded by a build of simulation version 4; this build runs version 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json j = original;
    c.change(j);
    std::ofstream(dir / "changed.json") << j.dump();
    fs::remove_all(dir / "play");
    const Result r = replay(dir / "changed.json");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

// A windowed session is replayed headless, so drawing frames must not change the game: the
// widget layout (which keeps code's moves of the judge buttons during a roll) runs at the
// same point of the frame either way. At 0.037 s frames the rolls of this session gave
// the judge buttons swapped places when the frames were drawn.
TEST_F(Replay, ASessionPlaysTheSameWhetherOrNotItsFramesAreDrawn) {
  std::string dumps[2];
  for (int drawn : {0, 1}) {
    const std::string name = "d" + std::to_string(drawn);
    const Result r = run(std::string("--headless ") + (drawn ? "--render " : "") +
                         "--autoplay --fixed-dt 0.037 --screen 540x960 --frames 600 --dump " +
                         (dir / (name + ".json")).string() + " " + data(name.c_str()));
    ASSERT_EQ(r.code, 0) << r.out;
    dumps[drawn] = read(dir / (name + ".json"));
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_NE(dumps[0].find("/Canvas/SameButton"), std::string::npos);
}

// A windowed game under a virtual X display, played by a scripted mouse (xdotool clicks on
// the title's start button, and below it), recorded; the record replayed headless gives
// the same final dump and store. The clicks land whenever the wall clock says, at real
// frame times: the replay must follow whatever happened.
TEST_F(Replay, AWindowedSessionPlayedByTheMouseReplaysHeadless) {
  if (std::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "needs xvfb-run and xdotool (tools/install-deps.sh)";
  const fs::path script = dir / "session.sh";
  std::ofstream(script) << R"(set -u
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "$1" --screen 540x960 --frames 900 \
  --record "$2/session.json" --dump "$2/rec.json" --data-dir "$2/rec" >"$2/win.log" 2>&1 &
game=$!
w=$(xdotool search --sync --name Keyswarm | head -1)
for i in 1 2 3 4 5 6; do
  sleep 1
  kill -0 $game 2>/dev/null || break
  xdotool mousemove --window "$w" 270 555 click 1 mousemove --window "$w" 270 830 click 1 \
    2>/dev/null
done
wait $game
)";
  // The X server and its tools are no sanitized programs: nothing is preloaded into them,
  // and the windowed game under them is not leak-checked (its GL driver is not preloaded).
  const Result w = shell(
      "env -u LD_PRELOAD ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "
      "'-screen 0 1280x1024x24' bash " +
      script.string() + " " + KS_KEYSWARM_BIN + " " + dir.string());
  ASSERT_EQ(w.code, 0) << w.out << read(dir / "win.log");
  const auto rec = nlohmann::json::parse(read(dir / "session.json"));
  EXPECT_EQ(rec["frames"].size(), 900u);
  EXPECT_GE(rec["touches"].size(), 2u) << "the mouse clicked";
  const Result r = replay(dir / "session.json");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read(dir / "play.json"), read(dir / "rec.json"));
  EXPECT_EQ(run(data("play") + " prefs dump").out, run(data("rec") + " prefs dump").out);
}

TEST_F(Replay, BadRecordsAndOptionMixesAreRefused) {
  std::ofstream(dir / "bad.json") << "{not json";
  std::ofstream(dir / "other.json") << R"({"frames": []})";
  std::ofstream(dir / "empty.json")
      << R"({"record": 1, "simulation": 3, "seed": 1, "scene": "title", "screen": [1080, 1920], "ads": null,
            "ads_on_screen": false, "start": {"prefs": [], "files": {}}, "frames": [],
            "touches": []})";
  fs::create_directories(dir / "used");
  ASSERT_EQ(run(data("used") + " prefs set 3 1").code, 0);
  const std::string bad = (dir / "bad.json").string();
  const struct {
    std::string args, expected;
  } cases[] = {
      {"--headless --replay " + bad, "--replay " + bad + ": not valid JSON"},
      {"--headless --replay " + (dir / "other.json").string(), "not a session record"},
      {"--replay " + bad, "--replay needs --headless"},
      {"--headless --autoplay --replay " + bad, "--replay cannot go with --autoplay"},
      {"--headless --replay " + bad + " --record x.json", "--replay cannot go with --record"},
      {"--headless " + data("used") + " --replay " + (dir / "empty.json").string(),
       "--replay needs an empty data folder"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_NE(r.code, 0) << c.args;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_EQ(run(data("used") + " prefs get 3").out, "1\n") << "the folder is untouched";
}

// Stored strings and file names need not be UTF-8, which JSON cannot hold: a record keeps
// them in hex, and the replay restores them byte for byte.
TEST_F(Replay, NonUtf8StoredStringsAndFileNamesAreRecordedAndRestored) {
  fs::create_directories(dir / "rec");
  const std::string odd_key = "k\xff", odd_value = "v\xfe\xc3", odd_name = "n\xff\xfe";
  ASSERT_EQ(run(data("rec") + " prefs set --string '" + odd_key + "' '" + odd_value + "'").code, 0);
  ASSERT_EQ(run(data("rec") + " prefs set --string plain 'v\xfe'").code, 0);
  ASSERT_EQ(run(data("rec") + " prefs set 3 1").code, 0);
  std::ofstream(dir / "rec" / odd_name, std::ios::binary) << "bytes\xff";
  std::ofstream(dir / "rec" / "5", std::ios::binary) << "face";
  const fs::path record = dir / "session.json";
  const Result r = run("--headless --frames 30 " + data("rec") + " --record " + record.string());
  ASSERT_EQ(r.code, 0) << r.out;
  const auto j = nlohmann::json::parse(read(record));
  EXPECT_EQ(j["start"]["files"].size(), 1u) << "only 5 under its own name";
  EXPECT_EQ(j["start"]["hex_named_files"].size(), 1u);
  const Result p = replay(record);
  ASSERT_EQ(p.code, 0) << p.out;
  EXPECT_EQ(run(data("play") + " prefs dump").out, run(data("rec") + " prefs dump").out);
  EXPECT_EQ(run(data("play") + " prefs get '" + odd_key + "'").out, odd_value + "\n");
  EXPECT_EQ(files("play"), files("rec"));
  EXPECT_EQ(read(dir / "play" / odd_name), "bytes\xff");
}

// A file size limit (ulimit -f) makes a write past it fail, as a full disk does, instead of
// ending the game with SIGXFSZ: the run goes on and says what it could not write.
TEST_F(Replay, AFileSizeLimitFailsTheWriteInsteadOfEndingTheGame) {
  fs::create_directories(dir / "small");
  const fs::path out = dir / "dump.json";
  const Result r = shell("ulimit -f 16; " + std::string(KS_KEYSWARM_BIN) +
                         " --headless --frames 5 " + data("small") + " --dump " + out.string());
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("keyswarm: cannot write the dump: cannot write " + out.string() +
                       ": write failed: File too large"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
}

// Every field of a record is checked before anything is restored or played, with the
// bounds of the command line's options, naming the record and the entry.
TEST_F(Replay, RecordEntriesOutOfBoundsAreRefusedNamingTheEntry) {
  const auto base = nlohmann::json::parse(
      R"({"record": 1, "simulation": 3, "seed": 1, "scene": "title", "screen": [1080, 1920],
          "ads": null,
          "ads_on_screen": false, "start": {"prefs": [], "files": {}},
          "frames": [{"dt": 0.016, "objects": 37}], "touches": []})");
  using J = nlohmann::json;
  struct Case {
    std::function<void(J&)> change;
    std::string expected;  // after "--replay FILE: "
  };
  const Case cases[] = {
      {[](J& j) {
         j["screen"] = {40000, 40000};
       },
       R"("screen": [40000,40000]: not [width, height] in pixels (16..8192))"},
      {[](J& j) {
         j["screen"] = {15, 100};
       },
       R"("screen": [15,100]: not [width, height])"},
      {[](J& j) {
         j["screen"] = {100.5, 100};
       },
       R"("screen": [100.5,100]: not [width, height])"},
      {[](J& j) { j["frames"][0]["objects"] = 7.8e66; },
       R"(frame 1: "objects": 7.8e+66: not a whole number 0..100000000)"},
      {[](J& j) { j["frames"][0]["objects"] = -1; }, R"(frame 1: "objects": -1: not a whole)"},
      {[](J& j) { j["frames"][0]["dt"] = 1e300; }, R"(frame 1: "dt": 1e+300: not a frame time)"},
      {[](J& j) { j["frames"][0]["dt"] = "x"; }, R"(frame 1: "dt": "x": not a frame time)"},
      {[](J& j) {
         j["frames"][0]["screen"] = {0, 0};
       },
       R"(frame 1: "screen": [0,0]: not [)"},
      {[](J& j) { j["frames"][0]["clock"] = -5; }, R"(frame 1: "clock": -5: not a whole number)"},
      {[](J& j) { j["frames"][0]["clock"] = 1e300; }, R"(frame 1: "clock": 1e+300: not a whole)"},
      {[](J& j) { j["frames"][0]["scene"] = 3; }, R"(frame 1: "scene": 3: not a string)"},
      {[](J& j) { j["frames"][0].erase("objects"); }, R"(frame 1: no "objects")"},
      {[](J& j) { j["frames"] = 3; }, R"("frames": 3: not a list of frames)"},
      {[](J& j) { j["seed"] = -1; }, R"("seed": -1: not a whole number)"},
      {[](J& j) { j["scene"] = "../x"; }, R"("scene": "../x": not a scene name)"},
      {[](J& j) { j["ads"] = 5; }, R"("ads": 5: not an ad script or null)"},
      {[](J& j) { j["ads_on_screen"] = 1; }, R"("ads_on_screen": 1: not true or false)"},
      {[](J& j) {
         j["start"]["prefs"] = {{"3", "int", "abc"}};
       },
       R"(start entry 0 ["3","int","abc"]: not a 32-bit integer in decimal)"},
      {[](J& j) {
         j["start"]["prefs"] = {{"a", "int", "1"}, {"3", "int", "99999999999"}};
       },
       R"(start entry 1 ["3","int","99999999999"]: not a 32-bit integer in decimal)"},
      {[](J& j) {
         j["start"]["prefs"] = {{"3", "blob", "1"}};
       },
       R"(start entry 0 ["3","blob","1"]: the type is neither "int" nor "string")"},
      {[](J& j) {
         j["start"]["prefs"] = {{"3", "int", 1}};
       },
       R"(start entry 0 ["3","int",1]: not [key, "int" or "string", value as a string])"},
      {[](J& j) {
         j["start"]["files"] = {{"prefs.sqlite", "00"}};
       },
       R"(start file "prefs.sqlite": the preference store's own name)"},
      {[](J& j) {
         j["start"]["files"] = {{"prefs.sqlite-wal", ""}};
       },
       R"(start file "prefs.sqlite-wal": the preference store's own name)"},
      {[](J& j) {
         j["start"]["files"] = {{"../5", "00"}};
       },
       R"(start file "../5": not a plain file name inside the data folder)"},
      {[](J& j) {
         j["start"]["files"] = {{"/tmp/5", "00"}};
       },
       R"(start file "/tmp/5": not a plain file name inside the data folder)"},
      {[](J& j) {
         j["start"]["files"] = {{".5.tmp", "00"}};
       },
       R"(start file ".5.tmp": not a plain file name)"},
      {[](J& j) {
         j["start"]["files"] = {{"5", "0g"}};
       },
       R"(start file "5": the bytes are not a hex string)"},
      {[](J& j) {
         j["start"]["files"] = {{"5", 12}};
       },
       R"(start file "5": the bytes are not a hex string)"},
  };
  const fs::path file = dir / "changed.json";
  for (const Case& c : cases) {
    J j = base;
    c.change(j);
    std::ofstream(file) << j.dump();
    const Result r = replay(file);
    EXPECT_EQ(r.code, 1) << c.expected;
    EXPECT_EQ(r.out.rfind("keyswarm: --replay " + file.string() + ": " + c.expected, 0), 0u)
        << r.out;
    EXPECT_FALSE(fs::exists(dir / "play")) << "nothing restored: " << c.expected;
  }
  // The record the cases start from plays.
  std::ofstream(file) << base.dump();
  const Result r = replay(file);
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace
