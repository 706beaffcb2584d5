/*
 * Turns the command line into options and runs the game loop, or passes a preferences command on
 * without creating an engine. run_main() parses the arguments, builds a Runner, which sets up the
 * engine and loads the start scene, and calls run(). That repeats step() until the frame limit or
 * a quit, and each step picks a time step, runs one engine frame and writes any periodic dump that
 * is due. Exceptions from the Runner end in run_main() as a message and an exit code.
 */
#include "platform/runner.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "platform/audio.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "platform/prefs_cli.h"
#include "platform/scene_data.h"

namespace ks {

namespace {

// Succeeds only if the whole string is a number: "12x" fails because parsing stops at the x.
// Integers out of range for T fail as well, but floating-point input may be "inf" or "nan", so
// callers must check the range themselves.
template <class T>
bool parse_number(const std::string& s, T& out) {
  const char* end = s.data() + s.size();
  if constexpr (std::is_floating_point_v<T>) {
    char* e = nullptr;
    const double v = std::strtod(s.c_str(), &e);
    // The empty test is needed because strtod leaves its end pointer at the start of an empty
    // string, which here equals `end`.
    if (s.empty() || e != end) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
  }
}

}  // namespace

std::string usage() {
  return "usage: keyswarm [options]\n"
         "       keyswarm [--data-dir DIR] prefs dump | get KEY | set [--string] KEY VALUE\n"
         "options:\n"
         "  --headless              run without a window (offscreen rendering)\n"
         "  --data-dir DIR          the app's persistent data folder\n"
         "  --scene NAME            start scene (default: title)\n"
         "  --seed N                seed of the random source (default 1)\n"
         "  --fixed-dt SECONDS      fixed frame time (default 1/60 when headless)\n"
         "  --frames N              stop after N frames\n"
         "  --input FILE            scripted touches (JSON)\n"
         "  --screen WxH            screen size in pixels (default 1080x1920)\n"
         "  --dump FILE             write the scene as JSON at the end of the run\n"
         "  --dump-every N DIR      write a dump every N frames into DIR\n"
         "  --screenshot FILE       write the last frame as PNG\n"
         "  --screenshot-every N DIR  write a screenshot every N frames into DIR\n"
         "  --assets DIR            the assets folder\n";
}

// Tries XDG_DATA_HOME, then HOME, then the current folder; a variable that is set but empty counts
// as unset. With HOME=/home/u the result is /home/u/.local/share/keyswarm.
std::filesystem::path default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != 0)
    return std::filesystem::path(x) / "keyswarm";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != 0)
    return std::filesystem::path(h) / ".local/share/keyswarm";
  return std::filesystem::current_path() / "keyswarm-data";
}

// Returns nullopt with `error` set at the first bad argument. When an option is repeated, the last
// one wins.
std::optional<RunOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
  RunOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves `i` onto it, so the loop does not
    // read it again as an option. The value is taken even if it starts with dashes. `a` was bound
    // before the move and still names the option in messages.
    auto value = [&](const char* what) -> const std::string* {
      if (i + 1 >= args.size()) {
        error = a + " needs " + what;
        return nullptr;
      }
      return &args[++i];
    };
    auto number = [&](auto& out, const char* what) {
      const std::string* v = value(what);
      if (v == nullptr) return false;
      if (!parse_number(*v, out)) {
        error = a + ": not a valid " + what + ": " + *v;
        return false;
      }
      return true;
    };
    if (a == "prefs") {
      // Everything from "prefs" on belongs to the command, so options such as --data-dir must come
      // before it.
      o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--data-dir") {
      const std::string* v = value("a folder");
      if (v == nullptr) return std::nullopt;
      o.data_dir = *v;
    } else if (a == "--assets") {
      const std::string* v = value("a folder");
      if (v == nullptr) return std::nullopt;
      o.assets_dir = *v;
    } else if (a == "--scene") {
      const std::string* v = value("a scene name");
      if (v == nullptr) return std::nullopt;
      o.scene = *v;
    } else if (a == "--seed") {
      if (!number(o.seed, "number")) return std::nullopt;
    } else if (a == "--fixed-dt") {
      float dt = 0;
      if (!number(dt, "number of seconds")) return std::nullopt;
      // The negated form also rejects NaN, which parse_number() lets through.
      if (!(dt >= 0 && dt <= 10)) {
        error = "--fixed-dt must be between 0 and 10 seconds";
        return std::nullopt;
      }
      o.fixed_dt = dt;
    } else if (a == "--frames") {
      long n = 0;
      if (!number(n, "frame count")) return std::nullopt;
      if (n < 0) {
        error = "--frames must not be negative";
        return std::nullopt;
      }
      o.frames = n;
    } else if (a == "--input") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      o.input = *v;
    } else if (a == "--screen") {
      const std::string* v = value("WxH");
      if (v == nullptr) return std::nullopt;
      // Splits at the first x: "1080x1920" gives 1080 and 1920, while "1080x1920x2" fails because
      // "1920x2" is not a number.
      const auto x = v->find('x');
      int w = 0, h = 0;
      if (x == std::string::npos || !parse_number(v->substr(0, x), w) ||
          !parse_number(v->substr(x + 1), h) || w < 16 || h < 16 || w > 8192 || h > 8192) {
        error = "--screen needs WxH in pixels (16..8192), not " + *v;
        return std::nullopt;
      }
      o.screen_w = w;
      o.screen_h = h;
    } else if (a == "--dump") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      o.dump = *v;
    } else if (a == "--dump-every" || a == "--screenshot-every") {
      long n = 0;
      if (!number(n, "frame count")) return std::nullopt;
      // Both values are taken from the arguments before the count is checked, so a missing folder
      // is reported ahead of a zero count.
      const std::string* dir = value("a folder");
      if (dir == nullptr) return std::nullopt;
      if (n <= 0) {
        error = a + " needs a positive frame count";
        return std::nullopt;
      }
      if (a == "--dump-every") {
        o.dump_every = n;
        o.dump_dir = *dir;
      } else {
        o.screenshot_every = n;
        o.screenshot_dir = *dir;
      }
    } else if (a == "--screenshot") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      o.screenshot = *v;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  // `error` must be empty on entry: text left in it by the caller makes even a good parse return
  // nullopt.
  if (!error.empty()) return std::nullopt;
  return o;
}

struct Runner::Platform {
  // Starts at construction, so without a fixed step the first frame's time includes engine setup
  // and scene loading, subject to the cap in step().
  std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
  bool quit = false;
};

Runner::Runner(RunOptions options, const GameSetup& game_setup)
    : options_(std::move(options)), platform_(std::make_unique<Platform>()) {
  // Filled in before the config is built, so the engine receives the final folder.
  if (options_.data_dir.empty()) options_.data_dir = default_data_dir();
  EngineConfig config;
  config.assets_dir = options_.assets_dir;
  config.data_dir = options_.data_dir;
  config.seed = options_.seed;
  config.screen_width = options_.screen_w;
  config.screen_height = options_.screen_h;
  engine_ = std::make_unique<Engine>(config);
  // Headless runs do not follow the wall clock unless told otherwise; an explicit --fixed-dt is
  // kept.
  if (options_.headless && !options_.fixed_dt) options_.fixed_dt = 1.0f / 60.0f;

  attach_persistence(*engine_);
  engine_->add_backend(std::make_unique<Input>());
  attach_audio(*engine_);
  if (game_setup) game_setup(*engine_);
  // The scene is loaded last, when persistence, input, audio and whatever game_setup adds are
  // already attached to the engine.
  engine_->load_scene_now(options_.scene);
}

// Defined here because destroying the unique_ptr needs the complete Platform type.
Runner::~Runner() = default;

bool Runner::quit_requested() const {
  return platform_->quit;
}

void Runner::step() {
  float dt = 0;
  if (options_.fixed_dt) {
    dt = *options_.fixed_dt;
  } else {
    // steady_clock never runs backwards, so a change of the system time cannot give a negative
    // step.
    const auto now = std::chrono::steady_clock::now();
    dt = std::chrono::duration<float>(now - platform_->last_frame).count();
    platform_->last_frame = now;
    dt = std::min(dt, 0.25f);  // a stall (debugger, window drag) must not jump the game
  }
  engine_->run_frame(dt);
  // Counted before after_frame(), so frames are numbered from 1 there.
  ++frame_;
  after_frame();
}

void Runner::after_frame() {
  // With --dump-every 10, files appear after frames 10, 20 and so on, as frame_10.json and
  // frame_20.json. Zero means no periodic dumps, and testing it first also avoids a division by
  // zero.
  if (options_.dump_every > 0 && frame_ % options_.dump_every == 0) {
    std::filesystem::create_directories(options_.dump_dir);
    write_dump(*engine_, options_.dump_dir / ("frame_" + std::to_string(frame_) + ".json"));
  }
  if (options_.screenshot_every > 0 && frame_ % options_.screenshot_every == 0)
    throw std::runtime_error("screenshots need the renderer, which this build lacks");
}

int Runner::run() {
  if (!options_.headless && !options_.frames)
    engine_->log().info("no window in this build: running headless until stopped");
  while (!platform_->quit && (!options_.frames || frame_ < *options_.frames)) step();
  if (!options_.dump.empty()) write_dump(*engine_, options_.dump);
  if (!options_.screenshot.empty())
    throw std::runtime_error("screenshots need the renderer, which this build lacks");
  return 0;
}

// Exit codes are 2 for bad options, 1 for an exception while building or running the Runner, and
// otherwise what the command or run() returns.
int run_main(int argc, char** argv, const Runner::GameSetup& game_setup) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::optional<RunOptions> opts = parse_options(args, error);
  if (!opts) {
    std::cerr << "keyswarm: " << error << "\n" << usage();
    return 2;
  }
  if (!opts->command.empty()) {
    // Uses the same fallback folder as the Runner constructor, so the command and the game work on
    // the same data.
    const std::filesystem::path dir = opts->data_dir.empty() ? default_data_dir() : opts->data_dir;
    // Drops the word "prefs" itself: "prefs get KEY" is passed on as "get KEY".
    std::vector<std::string> rest(opts->command.begin() + 1, opts->command.end());
    return prefs_command(dir, rest, std::cout, std::cerr);
  }
  try {
    // Built inside the try block so that setup and scene-loading failures are reported like those
    // of the run.
    Runner runner(*opts, game_setup);
    return runner.run();
  } catch (const std::exception& e) {
    std::cerr << "keyswarm: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ks
