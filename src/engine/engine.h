// The engine context: the one owner of all mutable engine state (scene, time, random source,
// scheduler, registry of component types, assets, backends, log). Nothing outside it is
// global. One call, run_frame(), advances the game by exactly one frame in the documented
// order (docs/ARCHITECTURE.md); the platform's main loop, a test, or a browser's frame
// callback calls it. Nothing here blocks or waits for wall-clock time.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/clock.h"
#include "engine/log.h"
#include "engine/random.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "engine/strings.h"
#include "engine/texture.h"

namespace ks {

class AssetStore;
struct SceneFile;
template <class T>
class TypeBuilder;

// A backend the frame loop drives: physics, renderer, input, audio. Each call point is one
// fixed place in the frame; a backend overrides those it needs.
class Backend {
 public:
  virtual ~Backend() = default;
  // Input phase, first thing in a frame.
  virtual void poll_input(Engine&) {}
  // Physics phase, once per fixed step, after the per-step calls: advance the simulation.
  virtual void simulate(Engine&, float /*step*/) {}
  // Physics phase, right after simulate(): deliver contact-begin and contact-stay calls.
  virtual void deliver_contacts(Engine&) {}
  // Rendering phase.
  virtual void render(Engine&) {}
  // The scene is about to be cleared (scene change or shutdown).
  virtual void scene_clearing(Engine&) {}
  // GPU copies of textures and meshes this backend made that are still alive (gpu.h).
  virtual std::size_t live_gpu_copies() const { return 0; }
};

struct EngineConfig {
  std::filesystem::path assets_dir = KS_ASSETS_DIR;
  std::filesystem::path data_dir;  // the app's persistent data folder
  std::uint64_t seed = 1;
  int screen_width = 1080, screen_height = 1920;
  // Exceptions thrown by components and routines are logged; with this on (tests and debug
  // builds) they are also rethrown out of run_frame() so a fault cannot pass unnoticed.
  bool rethrow_errors = true;
};

class Engine {
 public:
  explicit Engine(EngineConfig config = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineConfig& config() const { return config_; }

  // ---- frame loop ----
  // Runs one whole frame. `frame_time` is the real duration of the last frame in seconds
  // (a fixed value in headless runs); it is multiplied by the time scale.
  void run_frame(float frame_time);
  // Duration of the last frame (scaled); inside the physics phase it is the step length.
  float delta_time() const { return in_physics_ ? physics_step_ : delta_time_; }
  float frame_time() const { return delta_time_; }
  float unscaled_delta_time() const { return unscaled_delta_; }
  float physics_step() const { return physics_step_; }
  double game_time() const { return game_time_; }
  // Frames started so far; the first frame is 1.
  std::uint64_t frame_count() const { return frame_count_; }
  float time_scale() const { return time_scale_; }
  void set_time_scale(float s) { time_scale_ = s < 0 ? 0 : s; }
  int target_frame_rate() const { return target_frame_rate_; }
  void set_target_frame_rate(int fps) { target_frame_rate_ = fps; }
  // Asks the runner to end the game after this frame (the back key on the title screen).
  void quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }
  // At most this many physics steps run in one frame; the rest of a long frame is dropped.
  static constexpr int max_physics_steps_per_frame = 8;
  bool in_physics_phase() const { return in_physics_; }

  // ---- scene ----
  Scene& scene() { return *scene_; }
  const Scene& scene() const { return *scene_; }
  // Replaces the whole scene with the scene file assets/scenes/<name>.json at the end of
  // the current frame. The last request in a frame wins. A missing or bad file is an error
  // line in the log; the current scene goes on.
  void load_scene(std::string name);
  // Loads a scene at once (start-up and tests). Throws SceneError on a bad file; the old
  // scene is cleared only after the new file parsed and checked.
  void load_scene_now(const std::string& name);
  const std::string& scene_name() const { return scene_name_; }
  std::optional<std::string> pending_scene() const { return pending_scene_; }
  // Templates loaded with the current scene, by name.
  std::map<std::string, ObjRef>& templates() { return templates_; }

  // What lives now, for leak checks: the scene's objects and components, the running
  // routines, the textures made at run time (textures()), and the GPU copies of textures
  // and meshes other than the assets' (zero when nothing draws). Cheap enough for every
  // scene change: read from the scene's slots, the scheduler, the texture list, the
  // backends and the asset cache.
  struct LiveCounts {
    std::size_t objects = 0, components = 0, routines = 0, textures = 0, gpu_copies = 0;
    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
  };
  LiveCounts live_counts() const;
  // Whole scenes loaded so far (start-up included).
  std::uint64_t scene_loads() const { return scene_loads_; }
  // What the last scene change found still alive once the old scene was cleared, before
  // the new one was made: all zero, or the old scene leaked into the new one.
  LiveCounts left_by_last_scene() const { return left_by_last_scene_; }

  // ---- services ----
  Scheduler& scheduler() { return scheduler_; }
  Random& random() { return random_; }
  Log& log() { return log_; }
  Clock& clock() { return clock_; }
  AssetStore& assets() { return *assets_; }
  Textures& textures() { return textures_; }
  // The player's texts in the current language (assets/strings/, read at the first use).
  Strings& strings() { return strings_; }
  int screen_width() const { return screen_w_; }
  int screen_height() const { return screen_h_; }
  void set_screen_size(int w, int h) {
    screen_w_ = w;
    screen_h_ = h;
  }
  // A request for an immediate collection of unreferenced memory. Objects are reference
  // counted, so there is nothing to collect; what it does is hand the memory freed since back
  // to the system (the C library keeps freed blocks for reuse, and a face's few-megabyte
  // buffers freed between smaller blocks would stay resident). It counts the requests.
  void collect_garbage();
  std::uint64_t gc_requests() const { return gc_requests_; }

  // ---- backends ----
  Backend& add_backend(std::unique_ptr<Backend> b);
  template <class T>
  T* backend() const {
    for (const auto& b : backends_)
      if (auto* t = dynamic_cast<T*>(b.get())) return t;
    return nullptr;
  }

  // ---- component types ----
  // Registers a component type under its scene-data name; add fields and operations on the
  // returned builder (reflect.h).
  template <class T>
  TypeBuilder<T> register_component(std::string name);
  const TypeInfo* type(std::string_view name) const;
  const TypeInfo* type(std::type_index t) const;
  template <class T>
  const TypeInfo* type() const {
    return type(std::type_index(typeid(T)));
  }

  // Error reporting for component calls and routines (see EngineConfig::rethrow_errors).
  void report_error(const std::string& where, std::exception_ptr e);

 private:
  void change_scene_if_requested();
  void replace_scene(const std::string& name, const SceneFile& file);

  EngineConfig config_;
  Log log_;
  Clock clock_;
  Random random_;
  Scheduler scheduler_;
  std::unique_ptr<AssetStore> assets_;
  Textures textures_;
  Strings strings_;
  std::unique_ptr<Scene> scene_;
  std::vector<std::unique_ptr<Backend>> backends_;
  std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>> types_by_name_;
  std::unordered_map<std::type_index, TypeInfo*> types_;
  std::map<std::string, ObjRef> templates_;
  std::string scene_name_;
  std::optional<std::string> pending_scene_;
  float delta_time_ = 0, unscaled_delta_ = 0;
  float physics_step_ = 0.02f;
  double physics_accumulator_ = 0;
  double game_time_ = 0;
  std::uint64_t frame_count_ = 0;
  float time_scale_ = 1;
  int target_frame_rate_ = -1;
  bool quit_requested_ = false;
  bool in_physics_ = false;
  int screen_w_, screen_h_;
  std::uint64_t gc_requests_ = 0;
  std::uint64_t scene_loads_ = 0;
  LiveCounts left_by_last_scene_;
  std::exception_ptr pending_error_;
};

}  // namespace ks

#include "engine/reflect.h"
