#include "app/runner.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include <SDL.h>

#include "app/replay.h"
#include "backends/sdl/audio_sdl.h"
#include "backends/sdl/input_sdl.h"
#include "backends/sim_ads/sim_ads.h"
#include "engine/input.h"
#include "engine/input_script.h"
#include "engine/json_file.h"
#include "engine/output_file.h"
#include "engine/scene_data.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/main_loop.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/prefs_cli.h"
#include "platform/progress_file.h"
#include "platform/render.h"
#include "platform/url.h"
#include "platform/widgets.h"
#include "platform/window.h"

namespace ks {

namespace {

template <class T>
bool parse_number(const std::string& s, T& out) {
  const char* end = s.data() + s.size();
  if constexpr (std::is_floating_point_v<T>) {
    char* e = nullptr;
    const double v = std::strtod(s.c_str(), &e);
    if (s.empty() || e != end) return false;
    out = static_cast<T>(v);
    return true;
  } else {
    auto [p, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && p == end;
  }
}

// SIGINT or SIGTERM seen: the run stops at the end of the current frame. A signal handler
// can reach nothing but a flag like this one, the process's only state outside the engine.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
  g_stop_signal = signal;
}

// A new, empty folder under the system's temporary folder.
std::filesystem::path make_temp_data_dir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = fs::temp_directory_path() / ("keyswarm-" + std::to_string(rd()));
    if (fs::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot make a temporary data folder in " +
                           fs::temp_directory_path().string());
}

}  // namespace

std::string usage() {
  return "usage: keyswarm [options]\n"
         "       keyswarm [--data-dir DIR] prefs dump | get KEY | set [--string] KEY VALUE\n"
         "       keyswarm [--data-dir DIR] export FILE | import FILE\n"
         "options:\n"
         "  -h, --help              print this help and exit\n"
         "  --version               print the version and exit\n"
         "  --headless              run without a window (offscreen rendering); SIGINT or\n"
         "                          SIGTERM stop it after the current frame, with its dump\n"
         "                          and screenshot written\n"
         "  --data-dir DIR          the app's persistent data folder (default: the player's\n"
         "                          own, or a fresh temporary folder when headless)\n"
         "  --scene NAME            start scene (default: title)\n"
         "  --seed N                seed of the random source (default 1)\n"
         "  --fixed-dt SECONDS      fixed frame time, 0.0001..1 (default 1/60 when headless)\n"
         "  --frames N              stop after N frames\n"
         "  --input FILE            scripted touches (JSON)\n"
         "  --ads FILE              scripted ad network outcomes (JSON)\n"
         "  --screen WxH            screen size in pixels (default 1080x1920)\n"
         "  --dump FILE             write the scene as JSON at the end of the run\n"
         "  --dump-every N DIR      write a dump every N frames into DIR\n"
         "  --screenshot FILE       write the last frame as PNG\n"
         "  --screenshot-every N DIR  write a screenshot every N frames into DIR\n"
         "  --render                draw every frame even when headless, without screenshots\n"
         "  --assets DIR            the assets folder (default: /usr/share/games/keyswarm\n"
         "                          beside an installed binary, else the source tree's)\n"
         "  --autoplay              the game plays itself by touches\n"
         "  --autoplay-errors P     with --autoplay: answer wrongly with chance P (0..1)\n"
         "  --check-live-counts     stop when a scene change leaves objects, routines, textures\n"
         "                          or GPU copies behind\n"
         "  --record FILE           write the session (seed, frame times, touches) to FILE\n"
         "  --replay FILE           with --headless: play a recorded session back exactly\n";
}

std::filesystem::path default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != 0)
    return std::filesystem::path(x) / "keyswarm";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != 0)
    return std::filesystem::path(h) / ".local/share/keyswarm";
  return std::filesystem::current_path() / "keyswarm-data";
}

std::string version() {
  return KS_VERSION;
}

std::filesystem::path default_assets_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Installed: <prefix>/games/keyswarm with its assets in <prefix>/share/games/keyswarm.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share/games/keyswarm";
    if (fs::is_directory(installed / "scenes", ec)) return installed;
  }
  return KS_ASSETS_DIR;
}

std::optional<RunOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
  RunOptions o;
  o.assets_dir = default_assets_dir();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "prefs" || a == "export" || a == "import") {
      o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--render") {
      o.render = true;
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
      double dt = 0;
      if (!number(dt, "number of seconds")) return std::nullopt;
      if (!(dt >= 1e-4 && dt <= 1)) {
        error = "--fixed-dt must be between 0.0001 and 1 seconds, not " + args[i];
        return std::nullopt;
      }
      o.fixed_dt = static_cast<float>(dt);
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
    } else if (a == "--ads") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      o.ads = *v;
    } else if (a == "--screen") {
      const std::string* v = value("WxH");
      if (v == nullptr) return std::nullopt;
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
    } else if (a == "--autoplay") {
      o.autoplay = true;
    } else if (a == "--autoplay-errors") {
      float p = 0;
      if (!number(p, "chance")) return std::nullopt;
      if (!(p >= 0 && p <= 1)) {
        error = "--autoplay-errors must be between 0 and 1";
        return std::nullopt;
      }
      o.autoplay_errors = p;
    } else if (a == "--check-live-counts") {
      o.check_live_counts = true;
    } else if (a == "--record" || a == "--replay") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      (a == "--record" ? o.record : o.replay) = *v;
    } else if (a == "--screenshot") {
      const std::string* v = value("a file");
      if (v == nullptr) return std::nullopt;
      o.screenshot = *v;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  if (!error.empty()) return std::nullopt;
  if (!o.replay.empty()) {
    // The record brings its own seed, scene, screen, ads, frame times and touches.
    if (!o.headless) error = "--replay needs --headless";
    for (const auto& [given, what] : {std::pair{!o.record.empty(), "--record"},
                                      {o.autoplay, "--autoplay"},
                                      {!o.input.empty(), "--input"},
                                      {!o.ads.empty(), "--ads"}})
      if (given) error = std::string("--replay cannot go with ") + what;
    if (!error.empty()) return std::nullopt;
  }
  return o;
}

struct Runner::Platform {
  std::chrono::steady_clock::time_point last_frame = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point next_frame = last_frame;  // paced windowed frames
  bool quit = false;
  Renderer* renderer = nullptr;
  bool frames_go_on = false;
  std::string shown_scene;              // the scene last told to scene_started()
  std::filesystem::path temp_data_dir;  // removed with the runner
};

namespace {

// The window's events: touches and the mouse into Input, resizes into the screen size,
// and the close request.
class SdlEvents : public Input::Source {
 public:
  explicit SdlEvents(bool& quit) : quit_(quit) {}
  void pump(Engine& engine, Input& input) override {
    SDL_Window* win = SDL_GL_GetCurrentWindow();
    int ww = engine.screen_width(), wh = engine.screen_height();
    if (win != nullptr) {
      SDL_GetWindowSize(win, &ww, &wh);
      int dw = 0, dh = 0;
      SDL_GL_GetDrawableSize(win, &dw, &dh);
      if (dw > 0 && dh > 0 && (dw != engine.screen_width() || dh != engine.screen_height()))
        engine.set_screen_size(dw, dh);
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      if (e.type == SDL_QUIT) quit_ = true;  // the window's close button
      // A window uncovered or restored may have lost its image: the next frame draws anew.
      if (e.type == SDL_WINDOWEVENT &&
          (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
           e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN))
        if (auto* r = engine.backend<Renderer>()) r->request_frame();
      feed_sdl_event(state_, e, input, ww, wh, engine.screen_width(), engine.screen_height());
    }
    advance_sdl_pointer(state_, input);
  }

 private:
  bool& quit_;
  SdlPointerState state_;
};

}  // namespace

namespace {
constexpr const char* kWindowFile = "window.json";
}

void load_window_place(DataFolder& folder, WindowOptions& w) {
  if (!folder.exists(kWindowFile)) return;
  const auto bytes = folder.read_all(kWindowFile);
  if (!bytes) return;
  const Json j = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  auto field = [&](const char* key) -> std::optional<int> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return std::nullopt;
    const auto v = j[key].get<std::int64_t>();
    if (v < -100000 || v > 100000) return std::nullopt;
    return static_cast<int>(v);
  };
  const auto x = field("x"), y = field("y"), width = field("width"), height = field("height");
  const auto size_ok = [](std::optional<int> v) { return v && *v >= 200 && *v <= 8192; };
  if (!x || !y || !size_ok(width) || !size_ok(height)) {
    folder.log().warning(std::string(kWindowFile) +
                         ": not a window place ({\"x\", \"y\", \"width\", \"height\"}); "
                         "the window opens at its default place");
    return;
  }
  w.x = x;
  w.y = y;
  w.width = *width;
  w.height = *height;
}

bool save_window_place(DataFolder& folder, int x, int y, int width, int height) {
  const std::string text =
      Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}.dump() + "\n";
  return folder.write_atomic(
      kWindowFile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Runner::Runner(RunOptions options, const GameSetup& game_setup, const AutoplayMaker& autoplay)
    : options_(std::move(options)), platform_(std::make_unique<Platform>()) {
  if (!options_.headless) require_display();
  // A headless run (a test, a check) never touches the player's own progress.
  if (options_.data_dir.empty() && options_.headless)
    options_.data_dir = platform_->temp_data_dir = make_temp_data_dir();
  if (options_.data_dir.empty()) options_.data_dir = default_data_dir();
  if (!options_.replay.empty()) {
    replay_ = std::make_unique<SessionReplay>(SessionReplay::load(options_.replay));
    options_.seed = replay_->seed();
    options_.scene = replay_->scene();
    options_.screen_w = replay_->screen_width();
    options_.screen_h = replay_->screen_height();
    if (!options_.frames || *options_.frames > replay_->frames())
      options_.frames = replay_->frames();
  }
  EngineConfig config;
  config.assets_dir = options_.assets_dir;
  config.data_dir = options_.data_dir;
  config.seed = options_.seed;
  config.screen_width = options_.screen_w;
  config.screen_height = options_.screen_h;
  // Headless runs (tests, tools, checks) stop at the first fault in a component; a player's
  // windowed game logs it and plays on.
  config.rethrow_errors = options_.headless;
  engine_ = std::make_unique<Engine>(config);
  if (options_.headless && !options_.fixed_dt) options_.fixed_dt = 1.0f / 60.0f;

  // Backends in the order their frame calls must run: input first (touches of the frame),
  // then the widgets (inside attach_renderer), physics, audio, the renderer last.
  attach_persistence(*engine_);
  auto& input = static_cast<Input&>(engine_->add_backend(std::make_unique<Input>()));
  if (replay_) {
    replay_->restore_start(*engine_);
    input.add_source(replay_->touches());
  }
  attach_url_opener(*engine_, options_.headless);
  attach_physics(*engine_);
  if (options_.headless)
    attach_audio(*engine_);
  else
    attach_sdl_audio(*engine_);
  // Headless runs draw frames only when someone will look at them.
  const bool draw = !options_.headless || !options_.screenshot.empty() ||
                    options_.screenshot_every > 0 || options_.render;
  if (draw) {
    WindowOptions w;
    w.headless = options_.headless;
    if (!options_.headless) load_window_place(persistence(*engine_).folder(), w);
    // A headless run that writes screenshots draws only the frames it writes: the driver
    // starts while the frames before them are stepped.
    w.start_in_background = options_.headless && !options_.render;
    platform_->renderer = &attach_renderer(*engine_, w);
    // A headless run that writes screenshots draws only the frames it writes.
    if (options_.headless && !options_.render)
      platform_->renderer->set_frame_drawing(FrameDrawing::on_request);
    if (!options_.headless) input.add_source(std::make_unique<SdlEvents>(platform_->quit));
  } else {
    register_render_components(*engine_);
    if (engine_->backend<WidgetEvents>() == nullptr)
      engine_->add_backend(std::make_unique<WidgetEvents>());
  }
  if (!options_.input.empty()) {
    auto script = std::make_unique<ScriptedInput>(ScriptedInput::load(options_.input));
    script->screen_point_of = screen_point_of;
    input.add_source(std::move(script));
  }
  // The simulated ad network: scripted outcomes headless or with --ads, else the on-screen
  // advertisement. Attached after the widgets, so its callbacks follow the frame's clicks.
  AdScript ads = options_.ads.empty() ? AdScript{} : AdScript::load(options_.ads);
  Json ads_json;  // the script as a record keeps it; null: none
  if (!options_.ads.empty() && !options_.record.empty())
    ads_json = read_json_file(options_.ads, std::size_t{16} << 20);
  bool ads_on_screen = !options_.headless && options_.ads.empty();
  if (replay_) {
    ads_json = replay_->ads();
    ads_on_screen = replay_->ads_on_screen();
    if (!ads_json.is_null()) ads = AdScript::parse(ads_json, options_.replay.string());
  }
  attach_sim_ads(*engine_, std::move(ads), ads_on_screen);
  if (!options_.record.empty())
    recorder_ = std::make_unique<SessionRecorder>(*engine_, input, options_.record, ads_json,
                                                  ads_on_screen);
  // The string tables are checked before anything shows a text: a bad one stops the start.
  engine_->strings().load();
  engine_->strings().set_language(options_.language);
  if (game_setup) game_setup(*engine_);
  if (options_.autoplay) {
    if (!autoplay) throw std::runtime_error("--autoplay: this program has no self-player");
    input.add_source(autoplay(options_.autoplay_errors, options_.seed));
  }
  engine_->load_scene_now(options_.scene);
  if (options_.check_live_counts) check_live_counts();
}

namespace {
std::string live_counts_text(const Engine::LiveCounts& c) {
  return std::to_string(c.objects) + " objects, " + std::to_string(c.components) + " components, " +
         std::to_string(c.routines) + " routines, " + std::to_string(c.textures) + " textures, " +
         std::to_string(c.gpu_copies) + " GPU copies";
}
}  // namespace

void Runner::check_live_counts() {
  const Engine::LiveCounts live = engine_->live_counts();
  most_textures_ = std::max(most_textures_, live.textures);
  most_gpu_copies_ = std::max(most_gpu_copies_, live.gpu_copies);
  if (engine_->scene_loads() == scene_loads_seen_) return;
  scene_loads_seen_ = engine_->scene_loads();
  if (engine_->left_by_last_scene() != Engine::LiveCounts{})
    throw std::runtime_error("live counts: loading scene \"" + engine_->scene_name() +
                             "\" at frame " + std::to_string(engine_->frame_count()) +
                             " found the old scene's " +
                             live_counts_text(engine_->left_by_last_scene()) + " still alive");
  const Engine::LiveCounts now = engine_->live_counts();
  const auto [it, first] = baselines_.emplace(engine_->scene_name(), now);
  if (first || it->second == now) return;
  throw std::runtime_error("live counts: scene \"" + engine_->scene_name() +
                           "\" loaded again at frame " + std::to_string(engine_->frame_count()) +
                           " has " + live_counts_text(now) + ", its first load had " +
                           live_counts_text(it->second));
}

Runner::~Runner() {
  // A session that stops on an error keeps its record: that is the one worth replaying.
  if (recorder_ && !recorder_->written()) {
    try {
      recorder_->write();
    } catch (const std::exception& e) {
      std::cerr << "keyswarm: " << e.what() << "\n";
    }
  }
  engine_.reset();  // closes the store before its folder goes
  if (!platform_->temp_data_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(platform_->temp_data_dir, ec);
  }
}

bool Runner::quit_requested() const {
  return platform_->quit || engine_->quit_requested();
}

Renderer* Runner::renderer() const {
  return platform_->renderer;
}

void Runner::step() {
  float dt = 0;
  if (options_.fixed_dt) {
    dt = *options_.fixed_dt;
  } else {
    const auto now = std::chrono::steady_clock::now();
    dt = std::chrono::duration<float>(now - platform_->last_frame).count();
    platform_->last_frame = now;
    dt = std::min(dt, 0.25f);  // a stall (debugger, window drag) must not jump the game
  }
  if (replay_) dt = replay_->before_frame(*engine_, frame_);
  if (recorder_) recorder_->before_frame(dt);
  if (platform_->renderer != nullptr) {
    const long next = frame_ + 1;
    const bool shot = options_.screenshot_every > 0 && next % options_.screenshot_every == 0;
    const bool last = !options_.screenshot.empty() && options_.frames && next == *options_.frames;
    if (shot || last) platform_->renderer->request_frame();
  }
  engine_->run_frame(dt);
  if (recorder_) recorder_->after_frame();
  if (options_.check_live_counts) check_live_counts();
  if (replay_) replay_->check(*engine_, frame_);
  ++frame_;
  if (engine_->scene_name() != platform_->shown_scene) {
    platform_->shown_scene = engine_->scene_name();
    scene_started(platform_->shown_scene);
  }
  after_frame();
  // Paced here also where vsync would hold a drawn frame: a frame that showed nothing new
  // swapped nothing. (A browser's animation frames pace the game whether it draws or not.)
  if (!options_.headless && !device_paces_frames()) pace_frame();
}

// A window's frames follow the target frame rate (60 when no scene sets one) even where
// vsync does not hold them there: no vsync, or a faster display. The game's frame-counted
// behaviour then runs the same everywhere, and an idle screen does not spin a core.
void Runner::pace_frame() {
  using clock = std::chrono::steady_clock;
  const int fps = engine_->target_frame_rate() > 0 ? engine_->target_frame_rate() : 60;
  const auto period =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
  const auto now = clock::now();
  // A late frame moves the schedule on rather than hurrying the frames after it.
  platform_->next_frame = std::max(platform_->next_frame + period, now - period);
  if (platform_->next_frame > now) std::this_thread::sleep_until(platform_->next_frame);
}

void Runner::after_frame() {
  if (options_.dump_every > 0 && frame_ % options_.dump_every == 0) {
    std::filesystem::create_directories(options_.dump_dir);
    write_dump(*engine_, options_.dump_dir / ("frame_" + std::to_string(frame_) + ".json"));
  }
  if (options_.screenshot_every > 0 && frame_ % options_.screenshot_every == 0) {
    std::filesystem::create_directories(options_.screenshot_dir);
    platform_->renderer->write_screenshot(options_.screenshot_dir /
                                          ("frame_" + std::to_string(frame_) + ".png"));
  }
}

int Runner::run() {
  const bool goes_on = platform_->frames_go_on = run_main_loop([this] {
    if ((quit_requested() && device_lets_program_end()) || g_stop_signal != 0 ||
        (options_.frames && frame_ >= *options_.frames))
      return false;
    step();
    return true;
  });
  if (goes_on) return 0;  // the browser calls the frames from now on
  return finish();
}

bool Runner::frames_go_on() const {
  return platform_->frames_go_on;
}

int Runner::finish() {
  if (!options_.headless && platform_->renderer != nullptr) {
    int x = 0, y = 0, w = 0, h = 0;
    platform_->renderer->window().placement(x, y, w, h);
    save_window_place(persistence(*engine_).folder(), x, y, w, h);
  }
  if (recorder_) recorder_->write();
  if (options_.check_live_counts) {
    std::cout << "live counts: " << engine_->scene_loads() << " scene loads, each at its scene's "
              << "baseline, nothing of a scene left after it (at most " << most_textures_
              << " textures and " << most_gpu_copies_ << " GPU copies alive at once)";
    for (const auto& [scene, c] : baselines_)
      std::cout << "; \"" << scene << "\": " << live_counts_text(c);
    std::cout << "\n";
  }
  if (!options_.dump.empty()) write_dump(*engine_, options_.dump);
  if (!options_.screenshot.empty()) {
    Renderer& r = *platform_->renderer;
    // A run stopped before its frame count (a signal, the game's quit, no --frames) did not
    // know its last frame in advance: the scene is drawn as it stands after that frame.
    if (r.frame_drawing() == FrameDrawing::on_request && frame_ > 0 && !r.stats().drawn) {
      r.request_frame();
      r.render(*engine_);
    }
    if (!r.write_screenshot(options_.screenshot)) return 1;
  }
  return 0;
}

// What is wrong with the files and folders the run is to write, before it starts: a file
// replaces only a regular file or nothing, a folder of periodic files is a folder or nothing.
std::string output_paths_problem(const RunOptions& o) {
  for (const auto& [file, option] :
       {std::pair{&o.dump, "--dump"}, {&o.screenshot, "--screenshot"}, {&o.record, "--record"}}) {
    if (file->empty()) continue;
    if (const std::string p = output_path_problem(*file); !p.empty())
      return std::string(option) + " " + file->string() + ": it " + p;
  }
  for (const auto& [dir, option] :
       {std::pair{&o.dump_dir, "--dump-every"}, {&o.screenshot_dir, "--screenshot-every"}}) {
    if (dir->empty()) continue;
    std::error_code ec;
    const auto st = std::filesystem::status(*dir, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_directory(st))
      return std::string(option) + " " + dir->string() + ": it is no folder";
  }
  return {};
}

int run_main(int argc, char** argv, const Runner::GameSetup& game_setup,
             const Runner::AutoplayMaker& autoplay) {
#ifdef SIGXFSZ
  // A file size limit (ulimit -f) would end the process at the first write past it; ignored,
  // that write fails like any other (EFBIG): a save that cannot be made is a failed save.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::optional<RunOptions> opts = parse_options(args, error);
  if (!opts) {
    std::cerr << "keyswarm: " << error << "\n" << usage();
    return 2;
  }
  if (opts->help) {
    std::cout << usage();
    return 0;
  }
  if (opts->version) {
    std::cout << "keyswarm " << version() << "\n";
    return 0;
  }
  if (!opts->command.empty()) {
    const std::filesystem::path dir = opts->data_dir.empty() ? default_data_dir() : opts->data_dir;
    if (opts->command[0] != "prefs")
      return progress_command(dir, opts->command, std::cout, std::cerr);
    std::vector<std::string> rest(opts->command.begin() + 1, opts->command.end());
    return prefs_command(dir, rest, std::cout, std::cerr);
  }
  if (const std::string problem = output_paths_problem(*opts); !problem.empty()) {
    std::cerr << "keyswarm: " << problem << "\n";
    return 2;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  opts->language = language_from_environment();
  try {
    auto runner = std::make_unique<Runner>(*opts, game_setup, autoplay);
    const int rc = runner->run();
    // In a browser the frames go on after this return: the runner must live on with them.
    if (runner->frames_go_on()) runner.release();
    return rc;
  } catch (const ReplayError& e) {
    std::cerr << "keyswarm: " << e.what() << "\n";
    return 1;
  } catch (const AdScriptError& e) {
    std::cerr << "keyswarm: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "keyswarm: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ks
