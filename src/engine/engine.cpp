#include "engine/engine.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/assets.h"
#include "engine/mesh.h"
#include "engine/scene_data.h"

namespace ks {

Engine::Engine(EngineConfig config)
    : config_(std::move(config)),
      random_(config_.seed),
      scheduler_([this](const std::string& where, std::exception_ptr e) {
        report_error(where, std::move(e));
      }),
      assets_(std::make_unique<AssetStore>(config_.assets_dir)),
      strings_(config_.assets_dir / "strings", log_),
      scene_(std::make_unique<Scene>(*this)),
      screen_w_(config_.screen_width),
      screen_h_(config_.screen_height) {}

void Engine::collect_garbage() {
  ++gc_requests_;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

Engine::~Engine() {
  for (auto& b : backends_) b->scene_clearing(*this);
  scheduler_.stop_all();
  scene_->clear();
  scene_.reset();
  backends_.clear();
}

Backend& Engine::add_backend(std::unique_ptr<Backend> b) {
  backends_.push_back(std::move(b));
  return *backends_.back();
}

const TypeInfo* Engine::type(std::string_view name) const {
  auto it = types_by_name_.find(name);
  return it == types_by_name_.end() ? nullptr : it->second.get();
}

const TypeInfo* Engine::type(std::type_index t) const {
  auto it = types_.find(t);
  return it == types_.end() ? nullptr : it->second;
}

void Engine::report_error(const std::string& where, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  log_.error(where + ": " + what);
  if (config_.rethrow_errors && !pending_error_) pending_error_ = e;
}

void Engine::load_scene(std::string name) {
  pending_scene_ = std::move(name);
}

void Engine::load_scene_now(const std::string& name) {
  // Parse and check the file before anything of the old scene is touched.
  replace_scene(name, read_scene_file(*this, name));
}

void Engine::replace_scene(const std::string& name, const SceneFile& file) {
  for (auto& b : backends_) b->scene_clearing(*this);
  scheduler_.stop_all();
  scene_->clear();
  left_by_last_scene_ = live_counts();
  scene_name_ = name;
  ++scene_loads_;
  log_.new_scene();
  instantiate_scene_file(*this, file);
  if (pending_error_) {
    std::exception_ptr e = pending_error_;
    pending_error_ = nullptr;
    std::rethrow_exception(e);
  }
}

Engine::LiveCounts Engine::live_counts() const {
  std::size_t gpu = 0;
  for (const auto& b : backends_) gpu += b->live_gpu_copies();
  // The assets' GPU copies stay for the whole session, as the assets do.
  std::size_t of_assets = 0;
  assets_->for_each<Texture>([&](const Texture& t) { of_assets += t.gpu().alive() ? 1 : 0; });
  assets_->for_each<Mesh>([&](const Mesh& m) { of_assets += m.gpu.alive() ? 1 : 0; });
  return {scene_->live_objects(), scene_->live_components(), scheduler_.count(), textures_.live(),
          gpu > of_assets ? gpu - of_assets : 0};
}

void Engine::change_scene_if_requested() {
  if (!pending_scene_) return;
  const std::string name = *pending_scene_;
  pending_scene_.reset();
  // A missing or bad scene file is found before anything of the running scene is touched:
  // the change is dropped with a log line and the current scene plays on.
  std::optional<SceneFile> file;
  try {
    file = read_scene_file(*this, name);
  } catch (const std::exception& e) {
    log_.error("scene \"" + name + "\" not loaded, \"" + scene_name_ + "\" goes on: " + e.what());
    return;
  }
  replace_scene(name, *file);
}

// One frame, in this order (docs/ARCHITECTURE.md explains each step):
//  1. input          2. start calls     3. physics steps (per-step calls, simulation,
//  contact calls, physics-step waits)   4. per-frame calls   5. timed and conditional
//  waits   6. after-update calls   7. deferred destroys   8. rendering
//  9. end-of-frame waits   10. scene change
void Engine::run_frame(float frame_time) {
  ++frame_count_;
  unscaled_delta_ = std::max(frame_time, 0.0f);
  delta_time_ = unscaled_delta_ * time_scale_;
  game_time_ += delta_time_;
  scheduler_.begin_frame(frame_count_, game_time_);

  auto check = [this] {
    if (pending_error_) {
      std::exception_ptr e = pending_error_;
      pending_error_ = nullptr;
      std::rethrow_exception(e);
    }
  };

  // 1. input
  for (auto& b : backends_) b->poll_input(*this);
  // 2. start calls for components that have not started yet
  scene_->run_starts();
  check();
  // 3. fixed physics steps for the game time that passed
  physics_accumulator_ += delta_time_;
  int steps = 0;
  while (physics_accumulator_ + 1e-9 >= physics_step_ && steps < max_physics_steps_per_frame) {
    physics_accumulator_ -= physics_step_;
    ++steps;
    in_physics_ = true;
    scene_->run_fixed_updates();
    for (auto& b : backends_) b->simulate(*this, physics_step_);
    for (auto& b : backends_) b->deliver_contacts(*this);
    scheduler_.resume(WaitKind::physics_step, game_time_);
    in_physics_ = false;
    check();
  }
  if (steps == max_physics_steps_per_frame && physics_accumulator_ >= physics_step_)
    physics_accumulator_ = 0;  // drop what a very long frame left over
  // 4. per-frame calls
  scene_->run_updates();
  check();
  // 5. timed and conditional waits begun in an earlier frame (never those of this one)
  scheduler_.resume(WaitKind::seconds, game_time_);
  scheduler_.resume(WaitKind::condition, game_time_);
  check();
  // 6. after-update calls
  scene_->run_late_updates();
  check();
  // 7. deferred destroys (those due now, and delayed ones whose time has come)
  scene_->run_deferred_destroys(game_time_);
  check();
  // 8. rendering
  for (auto& b : backends_) b->render(*this);
  // 9. end-of-frame waits
  scheduler_.resume(WaitKind::end_of_frame, game_time_);
  check();
  // Destroys requested by end-of-frame steps take effect now, before the next frame.
  scene_->run_deferred_destroys(game_time_);
  scene_->free_destroyed();
  // 10. scene change
  change_scene_if_requested();
  check();
}

}  // namespace ks
