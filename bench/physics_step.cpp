// Physics cost of the keyboard scene's swarm and of the painting scene's ray casts.
//
//  1. Step: the keyboard scene itself (scene "1", its key templates, colliders and bodies,
//     the keys' own pull and contact pushes), played headless to the swarm: after the start
//     button and the intro, 83 loose keys swarm around the hero cube. Timed per physics
//     step: the simulation step plus the contact extraction and contact calls, with the
//     number of touching pairs per step.
//  2. Ray: one ray cast with its texture coordinate against a keycap mesh of ~2,000
//     triangles, checked against a brute-force loop over every triangle.
//
// Goals: step median <= 0.3 ms, 99th percentile <= 0.5 ms; ray median <= 2 us.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/input.h"
#include "game/register.h"
#include "navigation/scenes.h"
#include "platform/audio.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/url.h"
#include "platform/widgets.h"
#include "run/run_controller.h"

namespace {

using Clock = std::chrono::steady_clock;
using ks::Vec2;
using ks::Vec3;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// ---- swarm ------------------------------------------------------------------------------

// Brackets the physics backend's two calls: the first timer is added before the physics
// backend and notes the time before its simulate(); the second, added after it, takes the
// time after its deliver_contacts().
class StepTimer : public ks::Backend {
 public:
  void simulate(ks::Engine&, float) override {
    if (starter == nullptr) t0 = Clock::now();
  }
  void deliver_contacts(ks::Engine&) override {
    if (starter != nullptr && times != nullptr)
      times->push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - starter->t0).count());
  }
  Clock::time_point t0;
  const StepTimer* starter = nullptr;  // set on the second timer
  std::vector<double>* times = nullptr;
};

struct SwarmFigures {
  double median_us, p99_us, max_us, pairs_median;
  std::size_t pairs_min, pairs_max, steps;
};

// The backends of a headless run without drawing, as the runner attaches them, with the
// two timers around physics.
SwarmFigures run_swarm(int frames) {
  const auto dir = std::filesystem::temp_directory_path() / "ks_bench_physics";
  std::filesystem::remove_all(dir);
  ks::EngineConfig config;
  config.data_dir = dir;
  config.seed = 3;
  config.rethrow_errors = true;
  ks::Engine engine(config);
  engine.log().echo = false;
  ks::attach_persistence(engine);
  engine.add_backend(std::make_unique<ks::Input>());
  ks::attach_url_opener(engine, true);
  auto& begin = static_cast<StepTimer&>(engine.add_backend(std::make_unique<StepTimer>()));
  ks::Physics& physics = ks::attach_physics(engine);
  auto& end = static_cast<StepTimer&>(engine.add_backend(std::make_unique<StepTimer>()));
  end.starter = &begin;
  ks::attach_audio(engine);
  ks::register_render_components(engine);
  engine.add_backend(std::make_unique<ks::WidgetEvents>());
  game::register_components(engine);
  engine.load_scene_now(game::kKeyboardScene);

  const float dt = 1.0f / 60;
  auto& tc = *engine.scene().find_component<game::RunController>();
  while (!tc.state().start_armed) engine.run_frame(dt);
  tc.press_start();
  while (!tc.state().keys_swarm) engine.run_frame(dt);
  for (int i = 0; i < 120; ++i) engine.run_frame(dt);  // let the swarm form

  std::vector<double> times, pairs;
  end.times = &times;
  for (int i = 0; i < frames; ++i) {
    const std::size_t before = times.size();
    engine.run_frame(dt);
    if (times.size() > before) pairs.push_back(static_cast<double>(physics.touching_pair_count()));
  }
  std::filesystem::remove_all(dir);
  return {percentile(times, 0.5),
          percentile(times, 0.99),
          percentile(times, 1.0),
          percentile(pairs, 0.5),
          static_cast<std::size_t>(percentile(pairs, 0)),
          static_cast<std::size_t>(percentile(pairs, 1)),
          times.size()};
}

// ---- ray against a keycap mesh ------------------------------------------------------------

// A keycap: a box tapered towards its top, five faces each cut into n x n cells, texture
// coordinates 0..1 per face. Counter-clockwise seen from outside (left-handed frame).
ks::MeshPtr make_keycap(int n) {
  auto m = std::make_shared<ks::Mesh>();
  m->name = "keycap";
  const float b = 0.45f, t = 0.38f, h = 0.5f;
  struct Face {
    Vec3 bl, br, tr, tl;
  };
  const Face faces[5] = {
      {{-b, 0, -b}, {b, 0, -b}, {t, h, -t}, {-t, h, -t}},  // front (-z)
      {{b, 0, b}, {-b, 0, b}, {-t, h, t}, {t, h, t}},      // back (+z)
      {{b, 0, -b}, {b, 0, b}, {t, h, t}, {t, h, -t}},      // right (+x)
      {{-b, 0, b}, {-b, 0, -b}, {-t, h, -t}, {-t, h, t}},  // left (-x)
      {{-t, h, -t}, {t, h, -t}, {t, h, t}, {-t, h, t}},    // top (+y)
  };
  for (const Face& f : faces) {
    const auto base = static_cast<std::uint32_t>(m->positions.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const float s = static_cast<float>(i) / n, r = static_cast<float>(j) / n;
        const Vec3 bottom = f.bl + (f.br - f.bl) * s, top = f.tl + (f.tr - f.tl) * s;
        m->positions.push_back(bottom + (top - bottom) * r);
        m->uvs.push_back({s, 1 - r});
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const std::uint32_t a = base + j * (n + 1) + i, c = a + n + 2;
        m->indices.insert(m->indices.end(), {a, a + 1, c, a, c, c - 1});
      }
  }
  return m;
}

struct BruteHit {
  float distance;
  Vec2 uv;
};

// Every triangle, in world space, front faces only.
std::optional<BruteHit> brute_ray(const ks::Mesh& m, const ks::Mat4& to_world, Vec3 o, Vec3 d) {
  std::optional<BruteHit> best;
  for (std::size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    const std::uint32_t i0 = m.indices[k], i1 = m.indices[k + 1], i2 = m.indices[k + 2];
    const Vec3 v0(to_world * ks::Vec4(m.positions[i0], 1));
    const Vec3 v1(to_world * ks::Vec4(m.positions[i1], 1));
    const Vec3 v2(to_world * ks::Vec4(m.positions[i2], 1));
    const Vec3 e1 = v1 - v0, e2 = v2 - v0, p = glm::cross(d, e2);
    const float det = glm::dot(e1, p);
    if (det > -1e-20f) continue;  // back face or edge-on
    const Vec3 s = o - v0;
    const float u = glm::dot(s, p) / det;
    if (u < 0 || u > 1) continue;
    const Vec3 q = glm::cross(s, e1);
    const float v = glm::dot(d, q) / det;
    if (v < 0 || u + v > 1) continue;
    const float dist = glm::dot(e2, q) / det;
    if (dist < 0 || (best && dist >= best->distance)) continue;
    best = BruteHit{dist, m.uvs[i0] * (1 - u - v) + m.uvs[i1] * u + m.uvs[i2] * v};
  }
  return best;
}

struct RayFigures {
  double median_us, p99_us;
  int rays, hits, mismatches;
  std::size_t triangles;
};

RayFigures run_rays(int extra_keys) {
  ks::Engine engine;
  engine.log().echo = false;
  ks::Physics& physics = ks::attach_physics(engine);
  const ks::MeshPtr mesh = make_keycap(14);
  ks::GameObject& key = engine.scene().create_object("key");
  key.set_position({0.3f, 0.2f, -0.1f});
  key.set_local_euler({-20, 10, 0});
  key.set_local_scale({1.2f, 1, 1.1f});
  key.add<ks::MeshCollider>().set_mesh(mesh);
  // The painting scene's whole-keyboard view: more keycaps around, on another layer.
  for (int i = 0; i < extra_keys; ++i) {
    ks::GameObject& o = engine.scene().create_object("view" + std::to_string(i));
    o.set_position({-8 + (i % 15) * 1.1f, -3, 2 + (i / 15) * 1.1f});
    o.set_layer(3);
    o.add<ks::MeshCollider>().set_mesh(mesh);
  }
  engine.run_frame(engine.physics_step());

  // Rays from a camera-like spot above and in front towards random points near the key.
  ks::Random rnd(7);
  const ks::Mat4 to_world = key.local_to_world();
  struct R {
    Vec3 o, d;
  };
  std::vector<R> rays;
  for (int i = 0; i < 2000; ++i) {
    const Vec3 target(rnd.range(-0.6f, 0.9f), rnd.range(0.0f, 0.8f), rnd.range(-0.6f, 0.5f));
    const Vec3 origin(rnd.range(-1.0f, 1.0f), 4, -4);
    rays.push_back({origin, glm::normalize(target - origin)});
  }
  RayFigures f{0, 0, static_cast<int>(rays.size()), 0, 0, mesh->triangle_count()};
  for (const R& r : rays) {
    const auto hit = physics.raycast(r.o, r.d, 100, 1u);
    const auto brute = brute_ray(*mesh, to_world, r.o, r.d);
    if (hit) ++f.hits;
    const bool agree = hit.has_value() == brute.has_value() &&
                       (!hit || (std::abs(hit->distance - brute->distance) < 1e-4f &&
                                 glm::length(hit->texture_coord - brute->uv) < 1e-4f));
    if (!agree) ++f.mismatches;
  }
  std::vector<double> times;
  for (int round = 0; round < 5; ++round)
    for (const R& r : rays) {
      const auto t0 = Clock::now();
      const auto hit = physics.raycast(r.o, r.d, 100, 1u);
      const auto t1 = Clock::now();
      if (hit && hit->triangle_index < -1) std::puts("");  // keeps the call
      times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  f.median_us = percentile(times, 0.5);
  f.p99_us = percentile(times, 0.99);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3000);
  const SwarmFigures s = run_swarm(frames);
  std::printf(
      "physics step, the keyboard scene's swarm (83 keys of the game's templates, %zu steps): "
      "median %.3f ms  p99 %.3f ms  max %.3f ms  (touching pairs per step: median %.0f, "
      "%zu to %zu)\n",
      s.steps, s.median_us / 1000, s.p99_us / 1000, s.max_us / 1000, s.pairs_median, s.pairs_min,
      s.pairs_max);
  for (int extra : {0, 83}) {
    const RayFigures r = run_rays(extra);
    std::printf(
        "mesh ray cast, keycap of %zu triangles%s: median %.2f us  p99 %.2f us  "
        "(%d rays, %d hits, %d disagreeing with brute force)\n",
        r.triangles, extra > 0 ? " among 83 other keycaps" : "", r.median_us, r.p99_us, r.rays,
        r.hits, r.mismatches);
  }
  return 0;
}
