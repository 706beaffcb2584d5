// Recording a session and playing it back exactly: keyswarm --record FILE (windowed or
// headless) and keyswarm --headless --replay FILE. A bug seen in a windowed game is
// reproduced headless from its record.
//
// A record is one JSON object:
//   "record": 1                       the format
//   "simulation": kSimulationVersion  the build's simulation (absent: 1); a build of another
//                                     version refuses the record rather than diverge from it
//   "seed", "scene", "screen": [w, h] the random seed, the start scene, the screen size
//   "ads": the ad script (null: none), "ads_on_screen": whether the advertisement was shown
//   "start": {"prefs": [[key, "int" | "string", value], ...], "files": {name: hex bytes}}
//            the data folder when the session started: store entries and files. A key,
//            value or name that is not UTF-8 is kept in hex: [hex key, type, hex value,
//            "hex"], and "hex_named_files": {hex name: hex bytes}. The settings file keeps
//            the ad account's media key and client id out: they are replaced by placeholders
//            of the same shape (letters by x or X, digits by 0, anything else by -).
//   "frames": one object per frame: "dt" the frame time; "objects" the scene's object count
//            after the frame; "scene" the scene after the frame, "clock" the unix second the
//            game's clock showed and "screen" the screen size, each only when it changed
//   "touches": every finger event and every press of the back key, in the --input format
//            (input_script.h)
//
// While recording the game's clock shows whole seconds (fixed at the start of each frame),
// so the replay sees the same dates and times. The replay checks every field before it
// restores anything, with the bounds of the command line's options (screen sides 16..8192,
// frame times 0..1 s, 32-bit integer entries in decimal, start files under plain names in
// the data folder and never the store's own, clocks from 1970 to 9999, object counts up to
// 10^8), naming the record and the entry. It restores the start state into its data folder,
// which must be empty; it stops at the first frame whose scene or object count differs from
// the record, naming the frame.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/reflect.h"
#include "platform/prefs.h"

namespace ks {

// The simulation's version: goes up whenever a build plays the same frames, seed and touches
// differently (as the physics' contact order did with the deferred broadphase, version 2,
// and with sweep and prune and bodies resized in place, version 3), so its records no
// longer replay on builds of another version.
inline constexpr int kSimulationVersion = 3;

class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SessionRecorder {
 public:
  // Keeps the data folder's state now (the persistence service must be attached) and from
  // now on every finger event that reaches `input`.
  SessionRecorder(Engine& engine, Input& input, std::filesystem::path file, Json ads,
                  bool ads_on_screen);
  // Before each frame: fixes the clock at the current second and keeps the frame time.
  void before_frame(float frame_time);
  // After each frame: the checkpoint (scene, object count, screen).
  void after_frame();
  // Writes the record file (atomically); throws ReplayError when it cannot.
  void write();
  bool written() const { return written_; }

 private:
  Engine& engine_;
  std::filesystem::path file_;
  Json record_;
  Json frames_ = Json::array();
  Json touches_ = Json::array();
  std::string last_scene_;
  std::optional<std::int64_t> last_clock_;
  int last_w_ = 0, last_h_ = 0;
  bool written_ = false;
};

class SessionReplay {
 public:
  // Reads and checks a record file; throws ReplayError naming the file.
  static SessionReplay load(const std::filesystem::path& file);

  std::uint64_t seed() const { return seed_; }
  const std::string& scene() const { return scene_; }
  int screen_width() const { return screen_w_; }
  int screen_height() const { return screen_h_; }
  const Json& ads() const { return ads_; }
  bool ads_on_screen() const { return ads_on_screen_; }
  long frames() const { return static_cast<long>(frames_.size()); }

  // Writes the start state into the engine's data folder; throws ReplayError when the
  // folder already holds progress.
  void restore_start(Engine& engine) const;
  // The recorded touches as an input source.
  std::unique_ptr<Input::Source> touches() const;
  // Before frame `index` (0 is the first frame): the clock and screen size; returns the
  // frame time.
  float before_frame(Engine& engine, long index) const;
  // After frame `index`: throws ReplayError when the game went another way.
  void check(const Engine& engine, long index) const;

 private:
  struct Frame {
    float dt = 0;
    std::size_t objects = 0;
    std::string scene;
    std::optional<std::int64_t> clock;
    std::optional<std::pair<int, int>> screen;
  };
  std::filesystem::path file_;
  std::uint64_t seed_ = 1;
  std::string scene_;
  int screen_w_ = 0, screen_h_ = 0;
  Json ads_;
  bool ads_on_screen_ = false;
  std::vector<PrefStore::Write> start_prefs_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> start_files_;
  Json touches_;
  std::vector<Frame> frames_;
};

}  // namespace ks
