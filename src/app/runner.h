// The game's runner: command-line options, engine set-up with every backend, and the frame
// loop, windowed or headless. Tests use the same class as a fixture: make a Runner, step
// frames, feed touches, look at objects, the store and the files.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input.h"
#include "navigation/scenes.h"

namespace ks {

class Renderer;
class SessionRecorder;
class SessionReplay;

struct RunOptions {
  bool help = false;     // -h, --help: print the usage and exit
  bool version = false;  // --version: print the version and exit
  bool headless = false;
  // Empty: the per-user app data folder, or a fresh temporary one (removed at the end)
  // when headless.
  std::filesystem::path data_dir;
  std::string scene = game::kTitleScene;
  std::uint64_t seed = 1;
  std::optional<float> fixed_dt;  // default 1/60 when headless, real time otherwise
  std::optional<long> frames;     // stop after this many frames
  std::filesystem::path input;    // scripted touches (JSON)
  std::filesystem::path ads;      // scripted ad network outcomes (JSON)
  int screen_w = 1080, screen_h = 1920;
  std::filesystem::path dump;  // scene dump at the end
  long dump_every = 0;
  std::filesystem::path dump_dir;
  std::filesystem::path screenshot;  // last frame as PNG
  long screenshot_every = 0;
  std::filesystem::path screenshot_dir;
  std::filesystem::path assets_dir = KS_ASSETS_DIR;
  // The texts' language before the game's own choice (the store's) is applied: the binary
  // takes the locale's (language_from_environment); tests keep Chinese.
  Language language = Language::chinese;
  // Draw frames even when headless without screenshots (render tests and benchmarks).
  bool render = false;
  // The game plays itself through touches (--autoplay), answering wrongly with this chance.
  bool autoplay = false;
  float autoplay_errors = 0;
  // After every scene change the live objects, components and routines must be those the
  // scene had at its first load (--check-live-counts); a difference stops the run.
  bool check_live_counts = false;
  // Session record written at the end (--record), or a record played back (--replay).
  std::filesystem::path record;
  std::filesystem::path replay;
  // A sub-command instead of the game ("prefs ...", "export FILE", "import FILE").
  std::vector<std::string> command;
};

// Parses the arguments (without the program name). On a bad option returns nullopt and
// fills `error` with what was wrong.
std::optional<RunOptions> parse_options(const std::vector<std::string>& args, std::string& error);
std::string usage();
// The game's version ("0.1.0"), as the package is numbered.
std::string version();
// Where the assets are: /usr/share/games/keyswarm (<prefix>/share/games/keyswarm) when the
// binary runs from an installed <prefix>/games, else the source tree's assets/ folder.
std::filesystem::path default_assets_dir();
// What is wrong with the output files and folders of the options (a FIFO, a link, a device or
// a folder where a file is to be written, ...), naming the option and the path; empty when
// nothing is.
std::string output_paths_problem(const RunOptions& options);
// The per-user app data folder ($XDG_DATA_HOME/keyswarm or ~/.local/share/keyswarm).
std::filesystem::path default_data_dir();

class Runner {
 public:
  using GameSetup = std::function<void(Engine&)>;
  // The game's self-player: an input source made from the error chance and the seed.
  using AutoplayMaker =
      std::function<std::unique_ptr<Input::Source>(float errors, std::uint64_t seed)>;
  // Makes the engine, attaches the backends (persistence, input, audio, physics, renderer)
  // and the game's component types (and, with --autoplay, the self-player's touches), then
  // loads the start scene.
  Runner(RunOptions options, const GameSetup& game_setup, const AutoplayMaker& autoplay = {});
  ~Runner();
  Engine& engine() { return *engine_; }
  const RunOptions& options() const { return options_; }

  // Runs one frame with the fixed frame time (or the real one when windowed), then the
  // periodic dumps and screenshots; a windowed frame then waits for its turn at the target
  // frame rate.
  void step();
  void step(int frames) {
    for (int i = 0; i < frames; ++i) step();
  }
  // Runs until the frame limit or until the window closes; writes the final dump and
  // screenshot. Returns the process exit code. In a browser it returns at once and the
  // browser calls the frames from then on (frames_go_on()).
  int run();
  // Whether run() returned with the frames still to come.
  bool frames_go_on() const;
  // Whether the window asked to close or the game asked to quit (Engine::quit).
  bool quit_requested() const;
  // The renderer, when frames are drawn (windowed, or headless with screenshots / render).
  Renderer* renderer() const;

 private:
  void after_frame();
  // The window's place, the final dump and screenshot; the exit code.
  int finish();
  void pace_frame();
  RunOptions options_;
  std::unique_ptr<Engine> engine_;
  long frame_ = 0;
  void check_live_counts();
  std::uint64_t scene_loads_seen_ = 0;
  std::map<std::string, Engine::LiveCounts> baselines_;  // by scene name
  std::size_t most_textures_ = 0, most_gpu_copies_ = 0;  // seen alive at once
  std::unique_ptr<SessionRecorder> recorder_;
  std::unique_ptr<SessionReplay> replay_;
  struct Platform;  // window, renderer and other backends
  std::unique_ptr<Platform> platform_;
};

struct WindowOptions;
class DataFolder;
// The window's place and size between runs, kept in the data folder as window.json:
// {"x": 100, "y": 80, "width": 540, "height": 960}. A missing file leaves `w` as it is;
// a bad one is a log line and is ignored (sizes must be 200..8192).
void load_window_place(DataFolder& folder, WindowOptions& w);
bool save_window_place(DataFolder& folder, int x, int y, int width, int height);

// Entry point of the keyswarm binary.
int run_main(int argc, char** argv, const Runner::GameSetup& game_setup,
             const Runner::AutoplayMaker& autoplay = {});

}  // namespace ks
