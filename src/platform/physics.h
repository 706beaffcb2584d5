// Rigid-body physics and ray casts.
//
// The physics backend keeps one body in its world for every active object that carries an
// enabled Rigidbody or an enabled collider (BoxCollider, SphereCollider, MeshCollider). All
// enabled colliders of an object form that object's shape; the body's origin is the object's
// origin. An object with colliders but no Rigidbody is static: it never moves by itself, but
// it follows its transform when code moves it. A Rigidbody with no collider moves (gravity,
// forces, velocity) but touches nothing.
//
// Each physics step (engine.physics_step(), 0.02 s) the frame loop calls simulate() and then
// deliver_contacts():
//
//  simulate()
//   1. Sync: bodies whose components changed are rebuilt; kinematic bodies take their
//      object's pose; a body whose object was moved, rotated or re-parented by code is
//      teleported there (its velocity is kept); static bodies follow their objects too.
//   2. Forces: each dynamic body gets the force accumulated by add_force() since the last
//      step (a force in newtons over one step: F = 100 on mass 1 adds 2 m/s in 0.02 s).
//   3. One simulation step of exactly the step length (no internal sub-steps, so the same
//      inputs give the same motion on every run).
//   4. Accumulated forces are cleared; dynamic bodies write their world pose back into their
//      objects' transforms (as local values when the object has a parent).
//
//  deliver_contacts()
//   For every pair of bodies touching after the step (closer than 0.01 units): on the first
//   step of the contact, on_contact_begin(other) on every enabled component of both objects;
//   on every following step while they still touch, on_contact_stay(other). The step a
//   contact begins gets only the begin call, as in common game engines, so a behaviour that
//   must act "on every step of the contact" handles both calls. A pair that separates and
//   touches again begins again. An object destroyed or deactivated by one of these calls gets
//   no further calls. Pairs of a kinematic or static body with another kinematic or static
//   body never touch (neither moves the other).
//
// Removal is immediate: disabling a collider or Rigidbody, deactivating or destroying the
// object takes its body out of the world at once (ray casts stop seeing it, its contacts end);
// what remains is rebuilt at the next step or ray cast.
//
// The world holds at most 8192 bodies: a body beyond that stays out of it (no contacts, no
// ray hits, one error in the log) until there is room, and joins at the next step after.
// Bodies far from the origin (beyond 10,000 units on an axis) still collide, only at a
// higher cost.
//
// Drag works as linear damping in common game engines: each step the velocity is scaled by
// max(0, 1 - drag * step) (and the angular velocity by max(0, 1 - angular_drag * step)).
// Every collider has friction 0.6 and no bounce; a body's centre of mass is its object's
// origin. Bodies that stay almost still (below 0.1 units/s and 0.1 rad/s) for two seconds
// fall asleep and stop writing their pose until a force, a velocity, a move by code, a touch
// by a moving body or the removal of what they rest on wakes them; a resting contact keeps
// calling on_contact_stay while they sleep.
//
// Ray casts (Physics::raycast) see the current transforms (they sync first), hit the nearest
// enabled collider whose object's layer is in the layer mask, and ignore colliders that
// contain the ray's origin (box, sphere) and the back faces of mesh triangles (triangles are
// counter-clockwise seen from outside, in the engine's left-handed frame). On a mesh
// collider the hit carries the triangle index and the texture coordinate interpolated from the
// triangle's vertex texture coordinates. A ray "without limit" reaches 1e6 units.
//
// Mesh colliders: a static or kinematic body collides with the mesh's triangles; on a dynamic
// (non-kinematic) body the mesh collides as the convex hull of its vertices (a moving body
// cannot collide as a hollow triangle soup), grown by a 0.01 margin. Ray casts always test
// the triangles.
//
// Object scale applies to shapes: box sizes and centres scale per axis, a sphere's radius by
// the largest axis, meshes per axis. Colliders on a child object of a Rigidbody's object are
// not part of that body: they form their own static body that follows the child's transform.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "engine/engine.h"
#include "engine/mesh.h"
#include "engine/scene.h"

namespace ks {

class Physics;
struct Ray;  // render.h: a camera's ray through a screen point
namespace physics_detail {
struct Body;
struct World;
}  // namespace physics_detail

// Every layer bit set: a ray cast that tests all layers.
inline constexpr std::uint32_t all_layers = 0xffffffffu;

struct RaycastHit {
  Component* collider = nullptr;  // the BoxCollider, SphereCollider or MeshCollider hit
  GameObject* object = nullptr;   // its object
  Vec3 point{0, 0, 0};            // world point of the hit
  Vec3 normal{0, 0, 0};           // world surface normal at the hit, unit length
  float distance = 0;             // from the ray origin, in world units
  Vec2 texture_coord{0, 0};       // mesh colliders: interpolated texture coordinate
  int triangle_index = -1;        // mesh colliders: index of the hit triangle
};

// A rigid body: makes its object move under gravity, forces and contacts (or, kinematic,
// follow its transform and push others).
class Rigidbody : public Component {
 public:
  // Settings.
  float mass = 1;              // kilograms; values <= 0 or not finite are replaced by 1e-3
  float drag = 0;              // linear damping per second (see the file comment)
  float angular_drag = 0.05f;  // angular damping per second
  bool use_gravity = true;     //
  bool is_kinematic = false;   // moved only by its transform; forces and velocity ignored
  bool freeze_position_x = false, freeze_position_y = false, freeze_position_z = false;
  bool freeze_rotation_x = false, freeze_rotation_y = false, freeze_rotation_z = false;

  // Linear velocity in world units per second. Setting it on a kinematic body does nothing;
  // components on frozen axes are dropped.
  Vec3 velocity() const;
  void set_velocity(Vec3 v);
  // Angular velocity in radians per second about the world axes.
  Vec3 angular_velocity() const;
  void set_angular_velocity(Vec3 w);
  // Switches between kinematic and dynamic at once; the velocity starts at zero either way.
  void set_kinematic(bool on);
  // Adds a force in newtons (world axes, through the centre of mass) for the next physics
  // step; forces added during one step accumulate and are cleared after the step that
  // applied them. Forces on a kinematic body are dropped.
  void add_force(Vec3 force);
  // The force accumulated for the next step.
  Vec3 pending_force() const { return force_; }
  // Frees every position and rotation lock.
  void release_constraints();

  void on_enable() override;
  void on_disable() override;

 private:
  friend struct physics_detail::World;
  Physics* physics_ = nullptr;            // set while enabled and a Physics backend exists
  physics_detail::Body* body_ = nullptr;  // the body this component drives, when built
  Vec3 force_{0, 0, 0};
  // Velocity kept while the body is not in the world (not built yet, rebuilt, inactive).
  Vec3 velocity_{0, 0, 0}, angular_velocity_{0, 0, 0};
};

// Base of the colliders. Enable and disable with set_enabled().
class Collider : public Component {
 public:
  enum class Shape : std::uint8_t { box, sphere, mesh };
  virtual Shape shape() const = 0;
  // The Rigidbody on the same object, or nullptr: the collider is static.
  Rigidbody* attached_rigidbody() const;

  void on_enable() override;
  void on_disable() override;

 private:
  friend struct physics_detail::World;
  Physics* physics_ = nullptr;
};

class BoxCollider : public Collider {
 public:
  Vec3 center{0, 0, 0};  // in the object's local space
  Vec3 size{1, 1, 1};    // full edge lengths before scale
  Shape shape() const override { return Shape::box; }
};

class SphereCollider : public Collider {
 public:
  Vec3 center{0, 0, 0};
  float radius = 0.5f;
  Shape shape() const override { return Shape::sphere; }
};

// A collider made of a mesh's triangles (with their texture coordinates for ray casts).
// When `mesh` is null it uses the mesh of the object's MeshRenderer, or else what the mesh
// source gives (Physics::set_mesh_source); with none, the collider has no shape. Scene data:
// "mesh" as for a MeshRenderer ("cube", "quad", an asset path, or null).
class MeshCollider : public Collider {
 public:
  MeshPtr mesh;
  void set_mesh(MeshPtr m) { mesh = std::move(m); }
  Shape shape() const override { return Shape::mesh; }
};

// The physics backend. Attach it with attach_physics(engine).
class Physics : public Backend {
 public:
  explicit Physics(Engine& engine);
  ~Physics() override;
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;

  void simulate(Engine& engine, float step) override;
  void deliver_contacts(Engine& engine) override;
  void scene_clearing(Engine& engine) override;

  // The nearest hit along the ray within max_distance, on an object whose layer bit is set
  // in layer_mask; nothing for a zero or non-finite direction or a distance <= 0.
  std::optional<RaycastHit> raycast(Vec3 origin, Vec3 direction,
                                    float max_distance = std::numeric_limits<float>::infinity(),
                                    std::uint32_t layer_mask = all_layers);
  // The same along a camera's ray (Camera::screen_point_to_ray in render.h).
  std::optional<RaycastHit> raycast(const Ray& ray,
                                    float max_distance = std::numeric_limits<float>::infinity(),
                                    std::uint32_t layer_mask = all_layers);

  Vec3 gravity() const;
  void set_gravity(Vec3 g);
  // Ray casts against mesh colliders hit back faces too when on (off by default).
  void set_queries_hit_backfaces(bool on);
  // Where a MeshCollider without its own mesh and without a MeshRenderer takes one.
  void set_mesh_source(std::function<MeshPtr(const GameObject&)> source);

  // Figures for tests and benchmarks.
  std::size_t body_count() const;           // objects with a body (built, or due at the next sync)
  std::size_t touching_pair_count() const;  // pairs found touching by the last step

  // The book-keeping behind the components (used by them, not by game code).
  physics_detail::World& world() { return *w_; }

 private:
  std::unique_ptr<physics_detail::World> w_;
};

// Adds the physics backend to the engine (once; later calls return the same one) and
// registers "Rigidbody", "BoxCollider", "SphereCollider" and "MeshCollider".
Physics& attach_physics(Engine& engine);

}  // namespace ks
