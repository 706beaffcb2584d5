// The physics backend on Bullet. See physics.h for the behaviour; this file keeps Bullet's
// world in line with the scene's components and transforms.
//
// Book-keeping: one Body per scene object that has enabled physics components. A Body owns
// one btRigidBody (static bodies are btRigidBody with mass 0 too) and one Part per enabled
// collider. Components tell the backend when they are enabled or disabled (attach/detach);
// anything that changes a body's make-up takes it out of the world at once and marks it for
// a rebuild, which happens at the next sync (start of a step, or a ray cast). Bodies are kept
// in creation order so the world sees them in the same order on every run.
#include "platform/physics.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "platform/render.h"

namespace ks {

namespace {

// Contacts whose closest points are at most this far apart count as touching.
constexpr btScalar kTouchDistance = 0.01f;
// How far a ray "without limit" reaches.
constexpr float kFarRay = 1e6f;
// Smallest half extent or radius of a shape, so degenerate settings still give a shape.
constexpr float kMinExtent = 1e-4f;
// Margin around convex hulls (Bullet's default 0.04 would make hulls visibly larger).
constexpr btScalar kHullMargin = 0.01f;
// Friction of every collider (common game-engine default); no bounce.
constexpr btScalar kFriction = 0.6f;
// Bodies slower than these for two seconds fall asleep (woken by forces, contacts, moves).
constexpr btScalar kSleepLinear = 0.1f, kSleepAngular = 0.1f;
// The broadphase's bounds: a cube of this half size around the origin. Bounds outside it
// are clamped onto its faces, which costs pairs among such far-off bodies but loses none
// (the narrowphase decides on the real shapes).
constexpr btScalar kWorldHalfSize = 10000;
// Bodies the world takes at most; the broadphase keeps room for them from the start. A
// body beyond that stays out of the world (with one error in the log) until there is room.
constexpr unsigned kMaxBodies = 8192;

btVector3 to_bt(Vec3 v) {
  return {v.x, v.y, v.z};
}
Vec3 to_ks(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
btQuaternion to_bt(Quat q) {
  return {q.x, q.y, q.z, q.w};
}
Quat to_ks(const btQuaternion& q) {
  return Quat(q.w(), q.x(), q.y(), q.z());
}
bool finite(Vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Scale of an object in the world: the product of the local scales up the chain. Exact for
// chains without rotated, non-uniformly scaled parents, which is what shapes can follow.
Vec3 world_scale(const GameObject& o) {
  Vec3 s = o.local_scale();
  for (const GameObject* p = o.parent(); p != nullptr; p = p->parent()) s *= p->local_scale();
  return s;
}

// Bullet damps by (1 - d)^dt per step; pick d so that a step scales by max(0, 1 - drag*dt).
btScalar damping_for(float drag, float step) {
  if (!(drag > 0) || !(step > 0)) return 0;
  const double factor = std::max(0.0, 1.0 - static_cast<double>(drag) * step);
  return static_cast<btScalar>(std::clamp(1.0 - std::pow(factor, 1.0 / step), 0.0, 1.0));
}

float valid_mass(float m) {
  return std::isfinite(m) && m > 0 ? m : 1e-3f;
}

// Axis locks of a Rigidbody as bits: position x y z, rotation x y z.
unsigned freeze_bits(const Rigidbody& r) {
  return (r.freeze_position_x ? 1u : 0u) | (r.freeze_position_y ? 2u : 0u) |
         (r.freeze_position_z ? 4u : 0u) | (r.freeze_rotation_x ? 8u : 0u) |
         (r.freeze_rotation_y ? 16u : 0u) | (r.freeze_rotation_z ? 32u : 0u);
}
btVector3 linear_factor(unsigned bits) {
  return {(bits & 1u) ? 0.0f : 1.0f, (bits & 2u) ? 0.0f : 1.0f, (bits & 4u) ? 0.0f : 1.0f};
}
btVector3 angular_factor(unsigned bits) {
  return linear_factor(bits >> 3);
}

// Bullet's world without continuous collision detection, which no body here asks for (none
// has a motion threshold for it). Bullet still did its groundwork on every step for every
// moving body: a predicted pose before the collision pass (only continuous detection and
// motion states read it), bounds swept over the step from the pose to the predicted one
// (pairs for bodies that might meet before the next step; the next step finds them in
// time, as contacts only ever come from the current poses), and a second prediction for
// predictive contacts. Together a tenth of a whole run's instructions.
class DiscreteWorld : public btDiscreteDynamicsWorld {
 public:
  DiscreteWorld(btDispatcher* d, btBroadphaseInterface* b, btConstraintSolver* s,
                btCollisionConfiguration* c)
      : btDiscreteDynamicsWorld(d, b, s, c) {
    getDispatchInfo().m_useContinuous = false;  // bounds of the current poses
  }

 protected:
  // Damping only: the predicted pose it also made went unread.
  void predictUnconstraintMotion(btScalar step) override {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
      btRigidBody* body = m_nonStaticRigidBodies[i];
      if (!body->isStaticOrKinematicObject()) body->applyDamping(step);
    }
  }
  // No predictive contacts: they are made for continuous detection only.
  void createPredictiveContacts(btScalar /*step*/) override {}
};

}  // namespace

namespace physics_detail {

// Triangles of one mesh, copied from the Mesh and shared by every mesh collider that uses
// the same mesh at the same revision.
struct MeshData {
  std::weak_ptr<Mesh> source;
  std::uint64_t revision = 0;
  std::vector<btScalar> vertices;  // x, y, z per vertex
  std::vector<int> indices;        // three per triangle
  std::vector<Vec2> uvs;           // per vertex, or empty
  std::unique_ptr<btTriangleIndexVertexArray> array;
  std::unique_ptr<btBvhTriangleMeshShape> bvh;
  std::vector<btVector3> hull_points;  // convex hull of the vertices, made for dynamic bodies
};

// One collider's share of a body.
struct Part {
  Collider* collider = nullptr;
  Collider::Shape kind = Collider::Shape::box;
  // The settings the part was built from, to notice edits.
  Vec3 center{0, 0, 0}, size{0, 0, 0};
  float radius = 0;
  const Mesh* mesh = nullptr;
  std::uint64_t mesh_revision = 0;
  // Built shape (null when the collider has no usable shape, e.g. a mesh collider without
  // a mesh) and what ray tests need.
  std::shared_ptr<MeshData> mesh_data;  // before `shape`, which may refer to its tree
  std::unique_ptr<btCollisionShape> shape;
  btTransform offset = btTransform::getIdentity();  // in the body's frame
  btVector3 half_extents{0, 0, 0};                  // box, scaled
  btScalar scaled_radius = 0;                       // sphere, scaled
  btVector3 mesh_scale{1, 1, 1};                    // mesh
};

enum class Motion : std::uint8_t { fixed, kinematic, dynamic };

struct Body {
  std::uint32_t id = 0;
  GameObject* key = nullptr;  // the object, for the lookup table
  ObjRef object;
  Rigidbody* rigidbody = nullptr;
  std::vector<Collider*> colliders;
  std::vector<Part> parts;
  std::unique_ptr<btCompoundShape> compound;
  btEmptyShape empty_shape;
  std::unique_ptr<btRigidBody> rb;
  bool in_world = false;
  bool needs_build = true;
  bool built_once = false;
  Motion motion = Motion::fixed;
  // Rigidbody settings as last given to Bullet.
  float mass = -1, drag = -1, angular_drag = -1, step = -1;
  bool gravity = true;
  unsigned freeze = 0;
  // The transform the body was last placed from.
  std::uint64_t revision = 0;
  const GameObject* parent = nullptr;
  Vec3 scale{1, 1, 1};

  bool empty() const { return rigidbody == nullptr && colliders.empty(); }
};

}  // namespace physics_detail

using physics_detail::Body;
using physics_detail::MeshData;
using physics_detail::Motion;
using physics_detail::Part;

// ---- the world ------------------------------------------------------------------------

namespace physics_detail {

struct World {
  explicit World(Engine& e);
  ~World();

  // Components coming and going.
  void attach(Rigidbody& r);
  void detach(Rigidbody& r);
  void attach(Collider& c);
  void detach(Collider& c);
  void rebuild_now(Rigidbody& r);
  void adopt(Physics& p);
  Vec3 velocity(const Rigidbody& r, bool angular) const;
  void set_velocity(Rigidbody& r, Vec3 v, bool angular);

  // Keeping Bullet in line with the scene.
  Body& body_for(GameObject& o);
  Body* find(const GameObject& o) const;
  void drop(Body& b);
  void mark_changed(Body& b);
  void remove_from_world(Body& b);
  void wake_touching(Body& b);
  void sync_all();
  bool sync(Body& b, bool check_transform);
  void build(Body& b);
  Part make_part(Collider& c, Vec3 scale, bool dynamic, const GameObject& o);
  bool part_changed(const Part& p, const GameObject& o) const;
  MeshPtr effective_mesh(const MeshCollider& c, const GameObject& o) const;
  std::shared_ptr<MeshData> mesh_data(const MeshPtr& m, const GameObject& o);
  void apply_settings(Body& b, bool force);
  bool rescale(Body& b, GameObject& o);
  void move_body(Body& b, GameObject& o);
  void prepare_query();

  // Steps, contacts, rays.
  // Bullet's pools of contact manifolds and collision algorithms are made whole (and written
  // through) at the start: 4096 of each by default, 4 MB in every scene. The busiest scene, the
  // keyboard's swarm of 84 keys on the floor, kept at most 330 manifolds in a self-played run
  // of 6000 frames; past a pool Bullet allocates one by one.
  static btDefaultCollisionConstructionInfo pool_sizes() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 1024;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 1024;
    return info;
  }
  void simulate(float step);
  void find_touching();
  void deliver_contacts();
  void deliver(const ObjRef& self, const ObjRef& other, bool begin);
  std::optional<RaycastHit> raycast(Vec3 origin, Vec3 dir, float reach, std::uint32_t mask);
  void clear();

  Engine& engine;
  btDefaultCollisionConfiguration config{pool_sizes()};
  btCollisionDispatcher dispatcher{&config};
  // Sweep and prune over fixed bounds: the keyboard's swarm moves every key a little on
  // every step, which it follows by shifting a few sorted bound ends, where a dynamic tree
  // (btDbvtBroadphase) re-inserted each moved leaf and searched all pairs anew each step
  // (a fifth more CPU over a whole run). No ray accelerator: it is a second dynamic tree
  // kept up to date on every step, and rays (a touch, a brush dab) are few, so a ray tests
  // each body's bounds instead.
  bt32BitAxisSweep3 broadphase{btVector3(-kWorldHalfSize, -kWorldHalfSize, -kWorldHalfSize),
                               btVector3(kWorldHalfSize, kWorldHalfSize, kWorldHalfSize),
                               kMaxBodies + 1, nullptr, true};
  btSequentialImpulseConstraintSolver solver;
  DiscreteWorld world{&dispatcher, &broadphase, &solver, &config};

  std::vector<std::unique_ptr<Body>> bodies;  // creation order
  std::unordered_map<const GameObject*, Body*> by_object;
  std::uint32_t next_id = 1;
  std::unordered_map<const Mesh*, std::weak_ptr<MeshData>> meshes;

  // Pairs touching after the last step, and the pair keys of the step before (sorted).
  struct Pair {
    std::uint64_t key;
    ObjRef a, b;
  };
  std::vector<Pair> touching;
  std::vector<std::uint64_t> previous;
  std::vector<ComponentRef> scratch;  // one object's components during delivery

  bool any_needs_build = false;
  bool full_logged = false;  // a body was left out of a full world, and logged
  bool aabbs_stale = false;
  std::uint64_t synced_scene_revision = 0;
  float step = 0.02f;
  bool hit_backfaces = false;
  std::function<MeshPtr(const GameObject&)> mesh_source;
};

World::World(Engine& e) : engine(e), step(e.physics_step()) {
  world.setGravity(btVector3(0, -9.81f, 0));
  // Only active bodies get new bounds each step; static bodies get theirs when code moves
  // them (move_body), which saves a pass over every static collider per step.
  world.setForceUpdateAllAabbs(false);
}

World::~World() {
  clear();
}

// Takes every body out of the world and forgets the components (scene change, shutdown).
void World::clear() {
  for (auto& b : bodies) {
    if (b->in_world) world.removeRigidBody(b->rb.get());
    b->in_world = false;
    if (b->rigidbody != nullptr) {
      b->rigidbody->body_ = nullptr;
      b->rigidbody->physics_ = nullptr;
    }
    for (Collider* c : b->colliders) c->physics_ = nullptr;
  }
  bodies.clear();
  by_object.clear();
  touching.clear();
  previous.clear();
  any_needs_build = false;
}

// ---- book-keeping -----------------------------------------------------------------------

Body* World::find(const GameObject& o) const {
  auto it = by_object.find(&o);
  if (it == by_object.end() || it->second->object.get() != &o) return nullptr;
  return it->second;
}

Body& World::body_for(GameObject& o) {
  if (Body* b = find(o)) return *b;
  auto body = std::make_unique<Body>();
  body->id = next_id++;
  body->key = &o;
  body->object = ObjRef(&o);
  Body& b = *body;
  bodies.push_back(std::move(body));
  by_object[&o] = &b;
  any_needs_build = true;
  return b;
}

void World::drop(Body& b) {
  remove_from_world(b);
  if (b.rigidbody != nullptr) b.rigidbody->body_ = nullptr;
  auto it = by_object.find(b.key);
  if (it != by_object.end() && it->second == &b) by_object.erase(it);
  auto pos = std::find_if(bodies.begin(), bodies.end(), [&](auto& p) { return p.get() == &b; });
  if (pos != bodies.end()) bodies.erase(pos);  // destroys b
}

// Something about the body changed: out of the world now, rebuilt at the next sync.
void World::mark_changed(Body& b) {
  remove_from_world(b);
  b.needs_build = true;
  any_needs_build = true;
}

void World::remove_from_world(Body& b) {
  if (!b.in_world) return;
  if (b.motion == Motion::dynamic && b.rigidbody != nullptr) {
    b.rigidbody->velocity_ = to_ks(b.rb->getLinearVelocity());
    b.rigidbody->angular_velocity_ = to_ks(b.rb->getAngularVelocity());
  }
  wake_touching(b);  // what rested on it must not hang in the air
  world.removeRigidBody(b.rb.get());
  b.in_world = false;
}

// Bullet wakes sleeping bodies for moving dynamic and kinematic bodies, but not when a body
// is removed or a static one is moved: wake whatever touches it.
void World::wake_touching(Body& b) {
  const btCollisionObject* self = b.rb.get();
  const int n = dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    if (m->getNumContacts() == 0) continue;
    if (m->getBody0() == self)
      m->getBody1()->activate(true);
    else if (m->getBody1() == self)
      m->getBody0()->activate(true);
  }
}

void World::attach(Rigidbody& r) {
  Body& b = body_for(r.object());
  if (b.rigidbody != nullptr && b.rigidbody != &r) {
    engine.log().warning("a second Rigidbody on " + r.object().path() + " is ignored");
    return;
  }
  b.rigidbody = &r;
  r.body_ = &b;
  mark_changed(b);
}

void World::detach(Rigidbody& r) {
  Body* b = find(r.object());
  if (b == nullptr || b->rigidbody != &r) return;
  remove_from_world(*b);  // keeps the velocity in r
  b->rigidbody = nullptr;
  r.body_ = nullptr;
  if (b->empty())
    drop(*b);
  else
    mark_changed(*b);
}

void World::attach(Collider& c) {
  Body& b = body_for(c.object());
  if (std::find(b.colliders.begin(), b.colliders.end(), &c) == b.colliders.end())
    b.colliders.push_back(&c);
  mark_changed(b);
}

void World::detach(Collider& c) {
  Body* b = find(c.object());
  if (b == nullptr) return;
  auto it = std::find(b->colliders.begin(), b->colliders.end(), &c);
  if (it == b->colliders.end()) return;
  b->colliders.erase(it);
  if (b->empty())
    drop(*b);
  else
    mark_changed(*b);
}

// Components of the running scene that were enabled before the backend existed.
void World::adopt(Physics& p) {
  for (GameObject* o : engine.scene().all_objects())
    for (Component* c : o->components()) {
      if (!c->active_and_enabled()) continue;
      if (auto* r = dynamic_cast<Rigidbody*>(c); r != nullptr && r->physics_ == nullptr) {
        r->physics_ = &p;
        attach(*r);
      } else if (auto* col = dynamic_cast<Collider*>(c);
                 col != nullptr && col->physics_ == nullptr) {
        col->physics_ = &p;
        attach(*col);
      }
    }
}

// A kinematic switch takes effect at once, so a velocity set right after it applies to the
// body in its new mode.
void World::rebuild_now(Rigidbody& r) {
  Body* b = r.body_;
  if (b == nullptr) return;
  const Motion wanted = r.is_kinematic ? Motion::kinematic : Motion::dynamic;
  if (b->in_world && !b->needs_build && b->motion == wanted) return;
  build(*b);
}

Vec3 World::velocity(const Rigidbody& r, bool angular) const {
  const Body* b = r.body_;
  if (b != nullptr && b->in_world && !b->needs_build && b->motion != Motion::fixed)
    return to_ks(angular ? b->rb->getAngularVelocity() : b->rb->getLinearVelocity());
  if (r.is_kinematic) return Vec3(0);
  return angular ? r.angular_velocity_ : r.velocity_;
}

void World::set_velocity(Rigidbody& r, Vec3 v, bool angular) {
  if (!finite(v)) {
    engine.log().error("velocity of " + r.object().path() + " must be finite; ignored");
    return;
  }
  if (r.is_kinematic) return;
  const unsigned bits = freeze_bits(r) >> (angular ? 3 : 0);
  const Vec3 masked = v * to_ks(linear_factor(bits));
  (angular ? r.angular_velocity_ : r.velocity_) = masked;
  Body* b = r.body_;
  if (b != nullptr && b->in_world && !b->needs_build && b->motion == Motion::dynamic) {
    if (angular)
      b->rb->setAngularVelocity(to_bt(masked));
    else
      b->rb->setLinearVelocity(to_bt(masked));
    b->rb->activate(true);
  }
}

// ---- building bodies --------------------------------------------------------------------

MeshPtr World::effective_mesh(const MeshCollider& c, const GameObject& o) const {
  if (c.mesh) return c.mesh;
  if (const auto* r = o.get<MeshRenderer>(); r != nullptr && r->mesh) return r->mesh;
  return mesh_source ? mesh_source(o) : nullptr;
}

// The shared triangle data of a mesh; null (with an error in the log) for a mesh that
// cannot be used: no triangles, indices out of range, non-finite positions.
std::shared_ptr<MeshData> World::mesh_data(const MeshPtr& m, const GameObject& o) {
  if (!m) return nullptr;
  auto it = meshes.find(m.get());
  if (it != meshes.end()) {
    if (auto d = it->second.lock();
        d && d->revision == m->revision && !d->source.expired() && d->source.lock() == m)
      return d;
  }
  const std::size_t nv = m->positions.size();
  const std::size_t nt = m->indices.size() / 3;
  std::string fault;
  if (nt == 0) fault = "has no triangles";
  if (m->indices.size() % 3 != 0) fault = "has an index count that is not a multiple of 3";
  for (std::uint32_t i : m->indices)
    if (i >= nv) fault = "has an index out of range";
  for (const Vec3& p : m->positions)
    if (!finite(p)) fault = "has a position that is not finite";
  if (nv > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) fault = "is too large";
  if (!fault.empty()) {
    engine.log().error("mesh collider on " + o.path() + ": mesh \"" + m->name + "\" " + fault +
                       "; the collider has no shape");
    return nullptr;
  }
  auto d = std::make_shared<MeshData>();
  d->source = m;
  d->revision = m->revision;
  d->vertices.reserve(nv * 3);
  for (const Vec3& p : m->positions) d->vertices.insert(d->vertices.end(), {p.x, p.y, p.z});
  d->indices.assign(m->indices.begin(), m->indices.end());
  if (m->uvs.size() == nv) d->uvs = m->uvs;
  d->array = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(nt), d->indices.data(), static_cast<int>(3 * sizeof(int)),
      static_cast<int>(nv), d->vertices.data(), static_cast<int>(3 * sizeof(btScalar)));
  d->bvh = std::make_unique<btBvhTriangleMeshShape>(d->array.get(), true);
  // Forget meshes that no collider uses any more, then remember this one.
  for (auto e = meshes.begin(); e != meshes.end();)
    e = e->second.expired() ? meshes.erase(e) : std::next(e);
  meshes[m.get()] = d;
  return d;
}

Part World::make_part(Collider& c, Vec3 scale, bool dynamic, const GameObject& o) {
  Part p;
  p.collider = &c;
  p.kind = c.shape();
  const Vec3 abs_scale = glm::abs(scale);
  switch (p.kind) {
    case Collider::Shape::box: {
      const auto& box = static_cast<const BoxCollider&>(c);
      p.center = box.center;
      p.size = box.size;
      if (!finite(box.center) || !finite(box.size)) {
        engine.log().error("box collider on " + o.path() + " has a non-finite setting");
        break;
      }
      const Vec3 half = glm::max(glm::abs(box.size * scale) * 0.5f, Vec3(kMinExtent));
      p.half_extents = to_bt(half);
      p.shape = std::make_unique<btBoxShape>(p.half_extents);
      p.offset.setOrigin(to_bt(box.center * scale));
      break;
    }
    case Collider::Shape::sphere: {
      const auto& sphere = static_cast<const SphereCollider&>(c);
      p.center = sphere.center;
      p.radius = sphere.radius;
      if (!finite(sphere.center) || !std::isfinite(sphere.radius)) {
        engine.log().error("sphere collider on " + o.path() + " has a non-finite setting");
        break;
      }
      const float r = std::max(
          std::abs(sphere.radius) * std::max({abs_scale.x, abs_scale.y, abs_scale.z}), kMinExtent);
      p.scaled_radius = r;
      p.shape = std::make_unique<btSphereShape>(r);
      p.offset.setOrigin(to_bt(sphere.center * scale));
      break;
    }
    case Collider::Shape::mesh: {
      const MeshPtr m = effective_mesh(static_cast<const MeshCollider&>(c), o);
      p.mesh = m.get();
      p.mesh_revision = m ? m->revision : 0;
      p.mesh_data = mesh_data(m, o);
      if (!p.mesh_data) break;
      // A scale of 0 (an object shrunk to nothing) would leave no space to map rays into.
      for (int i = 0; i < 3; ++i)
        p.mesh_scale[i] = std::copysign(std::max(std::abs(scale[i]), kMinExtent), scale[i]);
      if (dynamic) {
        // Hull points once per mesh: Bullet reduces the vertex cloud to its hull.
        if (p.mesh_data->hull_points.empty()) {
          btConvexHullShape all(p.mesh_data->vertices.data(),
                                static_cast<int>(p.mesh_data->vertices.size() / 3),
                                3 * sizeof(btScalar));
          all.optimizeConvexHull();
          p.mesh_data->hull_points.assign(all.getPoints(), all.getPoints() + all.getNumPoints());
        }
        auto hull = std::make_unique<btConvexHullShape>(
            &p.mesh_data->hull_points[0][0], static_cast<int>(p.mesh_data->hull_points.size()),
            static_cast<int>(sizeof(btVector3)));
        hull->setLocalScaling(p.mesh_scale);
        // A hull's margin lies outside its points: keep it thin, so the body is its size.
        hull->setMargin(kHullMargin);
        p.shape = std::move(hull);
      } else {
        p.shape =
            std::make_unique<btScaledBvhTriangleMeshShape>(p.mesh_data->bvh.get(), p.mesh_scale);
      }
      break;
    }
  }
  return p;
}

bool World::part_changed(const Part& p, const GameObject& o) const {
  switch (p.kind) {
    case Collider::Shape::box: {
      const auto& box = static_cast<const BoxCollider&>(*p.collider);
      return box.center != p.center || box.size != p.size;
    }
    case Collider::Shape::sphere: {
      const auto& sphere = static_cast<const SphereCollider&>(*p.collider);
      return sphere.center != p.center || sphere.radius != p.radius;
    }
    case Collider::Shape::mesh: {
      const MeshPtr m = effective_mesh(static_cast<const MeshCollider&>(*p.collider), o);
      return m.get() != p.mesh || (m && m->revision != p.mesh_revision);
    }
  }
  return false;
}

// (Re)makes the body from its components and puts it into the world at its object's pose.
void World::build(Body& b) {
  GameObject* o = b.object.get();
  if (o == nullptr) return;
  remove_from_world(b);
  if (static_cast<unsigned>(world.getNumCollisionObjects()) >= kMaxBodies) {
    // Tried again at every sync, so it joins once another body has left; one error until
    // the world has taken a body again.
    if (!full_logged)
      engine.log().error("physics: more than " + std::to_string(kMaxBodies) + " bodies; " +
                         o->path() + " and any further ones stay out of the world for now");
    full_logged = true;
    b.needs_build = true;
    return;
  }
  full_logged = false;

  const Motion was = b.motion;
  b.motion = b.rigidbody == nullptr      ? Motion::fixed
             : b.rigidbody->is_kinematic ? Motion::kinematic
                                         : Motion::dynamic;
  // A body that changes between kinematic and dynamic starts from rest.
  if (b.built_once && was != b.motion && b.rigidbody != nullptr) {
    b.rigidbody->velocity_ = Vec3(0);
    b.rigidbody->angular_velocity_ = Vec3(0);
  }

  // Shapes: the body must let go of the old ones before they are destroyed.
  if (b.rb) b.rb->setCollisionShape(&b.empty_shape);
  b.compound.reset();
  b.parts.clear();
  b.scale = world_scale(*o);
  for (Collider* c : b.colliders)
    b.parts.push_back(make_part(*c, b.scale, b.motion == Motion::dynamic, *o));

  int shaped = 0;
  const Part* single = nullptr;
  for (const Part& p : b.parts)
    if (p.shape) {
      ++shaped;
      single = &p;
    }
  btCollisionShape* shape = &b.empty_shape;
  if (shaped == 1 && single->offset.getOrigin().isZero()) {
    shape = single->shape.get();
  } else if (shaped > 0) {
    b.compound = std::make_unique<btCompoundShape>(false, shaped);
    for (const Part& p : b.parts)
      if (p.shape) b.compound->addChildShape(p.offset, p.shape.get());
    shape = b.compound.get();
  }

  // Mass and inertia: only dynamic bodies have mass for Bullet.
  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (b.motion == Motion::dynamic) {
    mass = valid_mass(b.rigidbody->mass);
    if (shaped > 0)
      shape->calculateLocalInertia(mass, inertia);
    else
      inertia = btVector3(1, 1, 1) * (mass / 6);  // a unit cube's
  }
  if (!b.rb) {
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    b.rb = std::make_unique<btRigidBody>(info);
    b.rb->setUserPointer(&b);
  } else {
    b.rb->setCollisionShape(shape);
    b.rb->setMassProps(mass, inertia);
  }
  // setMassProps marks a massless body static; kinematic bodies are massless too.
  int flags = b.rb->getCollisionFlags() &
              ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
  if (b.motion == Motion::fixed) flags |= btCollisionObject::CF_STATIC_OBJECT;
  if (b.motion == Motion::kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  b.rb->setCollisionFlags(flags);
  b.rb->updateInertiaTensor();
  b.rb->setFriction(kFriction);
  b.rb->setRestitution(0);
  b.rb->setSleepingThresholds(kSleepLinear, kSleepAngular);

  const btTransform pose(to_bt(o->rotation()), to_bt(o->position()));
  b.rb->setWorldTransform(pose);
  b.rb->setInterpolationWorldTransform(pose);
  b.rb->clearForces();
  if (b.motion == Motion::dynamic) {
    b.rb->setLinearVelocity(to_bt(b.rigidbody->velocity_));
    b.rb->setAngularVelocity(to_bt(b.rigidbody->angular_velocity_));
  } else {
    b.rb->setLinearVelocity(btVector3(0, 0, 0));
    b.rb->setAngularVelocity(btVector3(0, 0, 0));
  }
  b.rb->setInterpolationLinearVelocity(b.rb->getLinearVelocity());
  b.rb->setInterpolationAngularVelocity(b.rb->getAngularVelocity());
  b.rb->setDeactivationTime(0);
  b.rb->forceActivationState(b.motion == Motion::kinematic ? DISABLE_DEACTIVATION : ACTIVE_TAG);

  // Static and kinematic bodies only meet dynamic ones; a body without shapes meets none.
  int group = btBroadphaseProxy::DefaultFilter;
  int mask = btBroadphaseProxy::AllFilter;
  if (b.motion != Motion::dynamic) {
    group = btBroadphaseProxy::StaticFilter;
    mask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;
  }
  if (shaped == 0) mask = 0;
  if (b.rigidbody != nullptr) apply_settings(b, true);
  world.addRigidBody(b.rb.get(), group, mask);
  // Bounds with the contact margin Bullet gives moving bodies (adding gives bare bounds,
  // which a ray along a face's edge can slip past).
  world.updateSingleAabb(b.rb.get());
  if (b.rigidbody != nullptr && !b.gravity) b.rb->setGravity(btVector3(0, 0, 0));

  b.in_world = true;
  b.needs_build = false;
  b.built_once = true;
  b.revision = o->transform_revision();
  b.parent = o->parent();
  aabbs_stale = true;
}

// Gives Bullet the Rigidbody's settings that changed (all of them with `force`).
void World::apply_settings(Body& b, bool force) {
  Rigidbody& r = *b.rigidbody;
  btRigidBody& body = *b.rb;
  if (b.motion == Motion::dynamic && (force || r.mass != b.mass)) {
    if (!(std::isfinite(r.mass) && r.mass > 0) && r.mass != b.mass)
      engine.log().error("mass of " + r.object().path() + " must be above 0; using 0.001");
    b.mass = r.mass;
    const btScalar m = valid_mass(r.mass);
    btVector3 inertia = btVector3(1, 1, 1) * (m / 6);
    if (body.getCollisionShape() != &b.empty_shape)
      body.getCollisionShape()->calculateLocalInertia(m, inertia);
    body.setMassProps(m, inertia);
    body.updateInertiaTensor();
  }
  if (force || r.drag != b.drag || r.angular_drag != b.angular_drag || step != b.step) {
    b.drag = r.drag;
    b.angular_drag = r.angular_drag;
    b.step = step;
    body.setDamping(damping_for(r.drag, step), damping_for(r.angular_drag, step));
  }
  if (force || r.use_gravity != b.gravity) {
    b.gravity = r.use_gravity;
    if (r.use_gravity) {
      body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
      body.setGravity(world.getGravity());
    } else {
      body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
      body.setGravity(btVector3(0, 0, 0));
    }
    body.activate(true);
  }
  const unsigned bits = freeze_bits(r);
  if (force || bits != b.freeze) {
    b.freeze = bits;
    body.setLinearFactor(linear_factor(bits));
    body.setAngularFactor(angular_factor(bits));
    body.activate(true);
  }
}

// A body of one box or sphere whose scale changed: a shape of the new size in place of the
// old, the body staying in the world with its pairs (a rebuild takes it out and puts it
// back, a broadphase removal and insertion: a bird shrinking away did that on every step).
// Returns false, changing nothing, for what takes a rebuild (meshes, several colliders, an
// offset centre).
bool World::rescale(Body& b, GameObject& o) {
  if (b.parts.size() != 1 || b.compound || !b.parts[0].shape ||
      b.parts[0].kind == Collider::Shape::mesh ||
      b.rb->getCollisionShape() != b.parts[0].shape.get())
    return false;
  const Vec3 scale = world_scale(o);
  Part p = make_part(*b.parts[0].collider, scale, b.motion == Motion::dynamic, o);
  if (!p.shape || !p.offset.getOrigin().isZero()) return false;
  b.rb->setCollisionShape(p.shape.get());
  b.parts[0] = std::move(p);  // destroys the old shape, which Bullet no longer holds
  b.scale = scale;
  if (b.motion == Motion::dynamic) {
    const btScalar m = valid_mass(b.mass);
    btVector3 inertia;
    b.rb->getCollisionShape()->calculateLocalInertia(m, inertia);
    b.rb->setMassProps(m, inertia);
    b.rb->updateInertiaTensor();
  }
  // What rested on a shrinking body must not hang in the air: woken while the contacts are
  // still there (new bounds drop the pairs they no longer overlap at once).
  wake_touching(b);
  world.updateSingleAabb(b.rb.get());
  if (b.motion != Motion::fixed) b.rb->activate(true);
  return true;
}

// Puts the body where its object now is. Kinematic bodies move by their new pose during the
// next step (Bullet derives their velocity from the move, so they push what they meet);
// dynamic bodies keep their velocity; static bodies get new bounds at once.
void World::move_body(Body& b, GameObject& o) {
  const btTransform pose(to_bt(o.rotation()), to_bt(o.position()));
  b.rb->setWorldTransform(pose);
  if (b.motion != Motion::kinematic) b.rb->setInterpolationWorldTransform(pose);
  if (b.motion == Motion::fixed) {
    wake_touching(b);  // before the new bounds, which drop the pairs they leave at once
    world.updateSingleAabb(b.rb.get());
  } else {
    b.rb->activate(true);
  }
  b.revision = o.transform_revision();
  b.parent = o.parent();
  aabbs_stale = true;
}

// Brings one body in line with its components and transform. Returns false when its
// object is gone (the caller drops it).
bool World::sync(Body& b, bool check_transform) {
  GameObject* o = b.object.get();
  if (o == nullptr) return false;
  bool rebuild = b.needs_build;
  for (std::size_t i = 0; !rebuild && i < b.parts.size(); ++i)
    rebuild = part_changed(b.parts[i], *o);
  if (!rebuild && b.rigidbody != nullptr)
    rebuild = (b.rigidbody->is_kinematic ? Motion::kinematic : Motion::dynamic) != b.motion;
  if (!rebuild && check_transform &&
      (o->transform_revision() != b.revision || o->parent() != b.parent)) {
    if (world_scale(*o) != b.scale && !rescale(b, *o))
      rebuild = true;
    else
      move_body(b, *o);
  }
  if (rebuild)
    build(b);
  else if (b.rigidbody != nullptr)
    apply_settings(b, false);
  return true;
}

void World::sync_all() {
  const std::uint64_t scene_revision = engine.scene().global_transform_revision();
  const bool check_transforms = scene_revision != synced_scene_revision;
  std::vector<Body*> gone;
  for (auto& b : bodies)
    if (!sync(*b, check_transforms)) gone.push_back(b.get());
  for (Body* b : gone) drop(*b);
  synced_scene_revision = engine.scene().global_transform_revision();
  any_needs_build = false;
}

// Before a ray cast: bodies built, moves applied, bounds current. Skipped when nothing moved
// and nothing was added since the last sync.
void World::prepare_query() {
  if (any_needs_build || engine.scene().global_transform_revision() != synced_scene_revision)
    sync_all();
  if (aabbs_stale) {
    world.updateAabbs();
    aabbs_stale = false;
  }
}

// ---- stepping ---------------------------------------------------------------------------

void World::simulate(float dt) {
  step = dt;
  sync_all();

  // Forces accumulated since the last step; locked axes also drop velocity set by code.
  for (auto& bp : bodies) {
    Body& b = *bp;
    if (b.rigidbody == nullptr) continue;
    Rigidbody& r = *b.rigidbody;
    if (b.in_world && b.motion == Motion::dynamic) {
      if (r.force_ != Vec3(0)) {
        b.rb->applyCentralForce(to_bt(r.force_));
        b.rb->activate(true);
      }
      if (b.freeze != 0) {
        b.rb->setLinearVelocity(b.rb->getLinearVelocity() * linear_factor(b.freeze));
        b.rb->setAngularVelocity(b.rb->getAngularVelocity() * angular_factor(b.freeze));
      }
    }
    r.force_ = Vec3(0);
  }

  // One step of exactly dt: maxSubSteps 0 makes Bullet step by the given time once.
  world.stepSimulation(dt, 0, dt);
  aabbs_stale = true;

  // Dynamic bodies write their pose back. Children of moved objects moved too, so only
  // when no body has children can the next ray cast skip looking at transforms.
  bool moved_children = false;
  for (auto& bp : bodies) {
    Body& b = *bp;
    if (!b.in_world || b.motion != Motion::dynamic || !b.rb->isActive()) continue;
    GameObject* o = b.object.get();
    if (o == nullptr) continue;
    const btTransform& t = b.rb->getWorldTransform();
    o->set_position(to_ks(t.getOrigin()));
    o->set_rotation(to_ks(t.getRotation()));
    b.revision = o->transform_revision();
    b.parent = o->parent();
    moved_children = moved_children || o->child_count() > 0;
  }
  if (!moved_children) synced_scene_revision = engine.scene().global_transform_revision();
}

// Touching pairs from Bullet's contact manifolds, one entry per pair of bodies, sorted by
// key (so delivery order does not depend on memory addresses).
void World::find_touching() {
  touching.clear();
  const int n = dispatcher.getNumManifolds();
  for (int i = 0; i < n; ++i) {
    const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    bool touch = false;
    for (int j = 0; j < m->getNumContacts() && !touch; ++j)
      touch = m->getContactPoint(j).getDistance() <= kTouchDistance;
    if (!touch) continue;
    auto* a = static_cast<Body*>(m->getBody0()->getUserPointer());
    auto* b = static_cast<Body*>(m->getBody1()->getUserPointer());
    if (a == nullptr || b == nullptr || a == b) continue;
    if (a->id > b->id) std::swap(a, b);
    touching.push_back({(std::uint64_t{a->id} << 32) | b->id, a->object, b->object});
  }
  std::sort(touching.begin(), touching.end(),
            [](const Pair& x, const Pair& y) { return x.key < y.key; });
  touching.erase(std::unique(touching.begin(), touching.end(),
                             [](const Pair& x, const Pair& y) { return x.key == y.key; }),
                 touching.end());
}

void World::deliver_contacts() {
  find_touching();
  // Keys first: delivery may destroy objects, and the next step compares against these.
  std::vector<std::uint64_t> now;
  now.reserve(touching.size());
  for (const Pair& p : touching) now.push_back(p.key);
  // The pairs hold object handles, so bodies dropped by a call do not disturb the loop.
  for (const Pair& p : touching) {
    const bool begin = !std::binary_search(previous.begin(), previous.end(), p.key);
    deliver(p.a, p.b, begin);
    deliver(p.b, p.a, begin);
  }
  previous = std::move(now);
}

// Calls every enabled component of `self` with the other object, as long as both objects
// stay alive and active.
void World::deliver(const ObjRef& self, const ObjRef& other, bool begin) {
  auto both_active = [&] {
    GameObject* s = self.get();
    GameObject* o = other.get();
    return s != nullptr && o != nullptr && s->active_in_hierarchy() && o->active_in_hierarchy();
  };
  if (!both_active()) return;
  // Handles, not pointers: a call may add or destroy components of either object.
  scratch.clear();
  for (Component* c : self->components()) scratch.emplace_back(c);
  for (const ComponentRef& ref : scratch) {
    if (!both_active()) return;
    Component* c = ref.get();
    if (c == nullptr || !c->active_and_enabled()) continue;
    try {
      if (begin)
        c->on_contact_begin(*other);
      else
        c->on_contact_stay(*other);
    } catch (...) {
      engine.report_error(c->type_name() + (begin ? ".on_contact_begin" : ".on_contact_stay") +
                              " on " + self->path(),
                          std::current_exception());
    }
  }
}

}  // namespace physics_detail

// ---- ray casts --------------------------------------------------------------------------

namespace {

using physics_detail::World;

// The nearest hit found so far by one ray cast.
struct RayBest {
  btScalar t;  // distance; starts at the ray's reach
  const Part* part = nullptr;
  Body* body = nullptr;
  btVector3 normal{0, 0, 0};
  int triangle = -1;
  btScalar bary_u = 0, bary_v = 0;  // weights of the triangle's 2nd and 3rd vertex
};

// Ray against an oriented box (slab method in the box's frame). A ray starting inside the
// box does not hit it.
bool ray_box(const btTransform& t, const btVector3& half, const btVector3& from,
             const btVector3& dir, RayBest& best) {
  const btVector3 o = t.invXform(from);
  const btVector3 d = t.getBasis().transpose() * dir;
  btScalar t_in = -BT_LARGE_FLOAT, t_out = BT_LARGE_FLOAT;
  int axis = -1;
  btScalar side = 0;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(d[i]) < btScalar(1e-12)) {
      if (std::abs(o[i]) > half[i]) return false;
      continue;
    }
    btScalar t1 = (-half[i] - o[i]) / d[i];
    btScalar t2 = (half[i] - o[i]) / d[i];
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > t_in) {
      t_in = t1;
      axis = i;
      side = d[i] > 0 ? -1 : 1;
    }
    t_out = std::min(t_out, t2);
    if (t_in > t_out) return false;
  }
  if (axis < 0 || t_in < 0 || t_in > best.t) return false;
  btVector3 n(0, 0, 0);
  n[axis] = side;
  best.t = t_in;
  best.normal = t.getBasis() * n;
  return true;
}

// Ray against a sphere. A ray starting inside the sphere does not hit it.
bool ray_sphere(const btVector3& center, btScalar radius, const btVector3& from,
                const btVector3& dir, RayBest& best) {
  const btVector3 oc = from - center;
  const btScalar c = oc.length2() - radius * radius;
  if (c <= 0) return false;
  const btScalar b = oc.dot(dir);
  const btScalar disc = b * b - c;
  if (b > 0 || disc < 0) return false;
  const btScalar t = -b - std::sqrt(disc);
  if (t < 0 || t > best.t) return false;
  best.t = t;
  best.normal = (from + dir * t - center) / radius;
  return true;
}

// Tests the triangles that Bullet's mesh tree reports along the ray (in the mesh's own,
// unscaled frame) and keeps the nearest front-face hit with its barycentric weights.
struct TriangleRay : btTriangleCallback {
  btVector3 from, dir;  // in mesh space; dir maps one world unit of the ray
  btScalar t;           // nearest distance so far (world units)
  bool backfaces = false;
  int triangle = -1;
  btScalar u = 0, v = 0;
  btVector3 normal{0, 0, 0};  // mesh-space face normal of the hit

  void processTriangle(btVector3* tri, int /*part*/, int index) override {
    // Moller-Trumbore. Triangles are counter-clockwise seen from outside in a left-handed
    // frame, so e1 x e2 points inwards and det < 0 means the ray meets the front side.
    const btVector3 e1 = tri[1] - tri[0];
    const btVector3 e2 = tri[2] - tri[0];
    const btVector3 p = dir.cross(e2);
    const btScalar det = e1.dot(p);
    if (backfaces ? std::abs(det) < btScalar(1e-20) : det > -btScalar(1e-20)) return;
    const btScalar inv = 1 / det;
    const btVector3 s = from - tri[0];
    const btScalar bu = s.dot(p) * inv;
    constexpr btScalar tol = 1e-6f;
    if (bu < -tol || bu > 1 + tol) return;
    const btVector3 q = s.cross(e1);
    const btScalar bv = dir.dot(q) * inv;
    if (bv < -tol || bu + bv > 1 + tol) return;
    const btScalar tt = e2.dot(q) * inv;
    if (tt < 0 || tt > t) return;
    t = tt;
    triangle = index;
    u = bu;
    v = bv;
    normal = e2.cross(e1);  // outwards
  }
};

bool ray_mesh(const btTransform& t, const Part& part, bool backfaces, const btVector3& from,
              const btVector3& dir, RayBest& best) {
  const btVector3& s = part.mesh_scale;
  TriangleRay cb;
  cb.from = t.invXform(from) / s;
  cb.dir = (t.getBasis().transpose() * dir) / s;
  cb.t = best.t;
  cb.backfaces = backfaces;
  part.mesh_data->bvh->performRaycast(&cb, cb.from, cb.from + cb.dir * best.t);
  if (cb.triangle < 0) return false;
  best.t = cb.t;
  best.triangle = cb.triangle;
  best.bary_u = cb.u;
  best.bary_v = cb.v;
  // Normals take the inverse scale; they face the ray.
  btVector3 n = t.getBasis() * (cb.normal / s);
  n.normalize();
  if (n.dot(dir) > 0) n = -n;
  best.normal = n;
  return true;
}

// Walks the broadphase bounds the ray crosses and tests each candidate's colliders.
struct RayQuery : btBroadphaseRayCallback {
  std::uint32_t mask;
  bool backfaces;
  btVector3 from, dir;
  RayBest best;

  RayQuery(const btVector3& f, const btVector3& d, btScalar reach, std::uint32_t m, bool bf)
      : mask(m), backfaces(bf), from(f), dir(d) {
    best.t = reach;
    // What the broadphase's ray walk needs (as Bullet's own ray test sets it up).
    for (int i = 0; i < 3; ++i) {
      m_rayDirectionInverse[i] = d[i] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / d[i];
      m_signs[i] = m_rayDirectionInverse[i] < 0;
    }
    m_lambda_max = reach;
  }

  bool process(const btBroadphaseProxy* proxy) override {
    const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    auto* b = static_cast<Body*>(co->getUserPointer());
    if (b == nullptr || !b->in_world) return true;
    const GameObject* o = b->object.get();
    if (o == nullptr || ((mask >> o->layer()) & 1u) == 0) return true;
    const btTransform& body_pose = co->getWorldTransform();
    for (const Part& p : b->parts) {
      if (!p.shape) continue;
      const btTransform t = body_pose * p.offset;
      bool hit = false;
      switch (p.kind) {
        case Collider::Shape::box:
          hit = ray_box(t, p.half_extents, from, dir, best);
          break;
        case Collider::Shape::sphere:
          hit = ray_sphere(t.getOrigin(), p.scaled_radius, from, dir, best);
          break;
        case Collider::Shape::mesh:
          hit = ray_mesh(t, p, backfaces, from, dir, best);
          break;
      }
      if (hit) {
        best.part = &p;
        best.body = b;
        if (p.kind != Collider::Shape::mesh) best.triangle = -1;
      }
    }
    return true;
  }
};

}  // namespace

std::optional<RaycastHit> physics_detail::World::raycast(Vec3 origin, Vec3 dir, float reach,
                                                         std::uint32_t mask) {
  prepare_query();
  const btVector3 from = to_bt(origin);
  const btVector3 d = to_bt(dir);
  RayQuery q(from, d, reach, mask, hit_backfaces);
  broadphase.rayTest(from, from + d * reach, q);
  if (q.best.part == nullptr) return std::nullopt;

  RaycastHit hit;
  hit.collider = q.best.part->collider;
  hit.object = q.best.body->object.get();
  hit.distance = q.best.t;
  hit.point = origin + dir * hit.distance;
  hit.normal = to_ks(q.best.normal.normalized());
  hit.triangle_index = q.best.triangle;
  const MeshData* mesh = q.best.part->mesh_data.get();
  if (mesh != nullptr && q.best.triangle >= 0 && !mesh->uvs.empty()) {
    const int* tri = &mesh->indices[3 * static_cast<std::size_t>(q.best.triangle)];
    const float u = q.best.bary_u, v = q.best.bary_v;
    hit.texture_coord =
        mesh->uvs[tri[0]] * (1 - u - v) + mesh->uvs[tri[1]] * u + mesh->uvs[tri[2]] * v;
  }
  return hit;
}

// ---- Physics ----------------------------------------------------------------------------

Physics::Physics(Engine& engine) : w_(std::make_unique<physics_detail::World>(engine)) {}

Physics::~Physics() = default;

void Physics::simulate(Engine& /*engine*/, float step) {
  w_->simulate(step);
}

void Physics::deliver_contacts(Engine& /*engine*/) {
  w_->deliver_contacts();
}

void Physics::scene_clearing(Engine& /*engine*/) {
  w_->clear();
}

std::optional<RaycastHit> Physics::raycast(const Ray& ray, float max_distance,
                                           std::uint32_t layer_mask) {
  return raycast(ray.origin, ray.direction, max_distance, layer_mask);
}

std::optional<RaycastHit> Physics::raycast(Vec3 origin, Vec3 direction, float max_distance,
                                           std::uint32_t layer_mask) {
  if (!finite(origin) || !finite(direction) || std::isnan(max_distance) || max_distance <= 0)
    return std::nullopt;
  const float len = glm::length(direction);
  if (!(len > 1e-12f) || !std::isfinite(len)) return std::nullopt;
  return w_->raycast(origin, direction / len, std::min(max_distance, kFarRay), layer_mask);
}

Vec3 Physics::gravity() const {
  return to_ks(w_->world.getGravity());
}

void Physics::set_gravity(Vec3 g) {
  w_->world.setGravity(to_bt(g));
  for (auto& b : w_->bodies)
    if (b->in_world && b->motion == physics_detail::Motion::dynamic && b->gravity) {
      b->rb->setGravity(to_bt(g));
      b->rb->activate(true);
    }
}

void Physics::set_queries_hit_backfaces(bool on) {
  w_->hit_backfaces = on;
}

void Physics::set_mesh_source(std::function<MeshPtr(const GameObject&)> source) {
  w_->mesh_source = std::move(source);
}

std::size_t Physics::body_count() const {
  return w_->bodies.size();
}

std::size_t Physics::touching_pair_count() const {
  return w_->touching.size();
}

// ---- components -------------------------------------------------------------------------

Vec3 Rigidbody::velocity() const {
  return physics_ != nullptr ? physics_->world().velocity(*this, false)
         : is_kinematic      ? Vec3(0)
                             : velocity_;
}

void Rigidbody::set_velocity(Vec3 v) {
  if (physics_ != nullptr)
    physics_->world().set_velocity(*this, v, false);
  else if (!is_kinematic && finite(v))
    velocity_ = v;
}

Vec3 Rigidbody::angular_velocity() const {
  return physics_ != nullptr ? physics_->world().velocity(*this, true)
         : is_kinematic      ? Vec3(0)
                             : angular_velocity_;
}

void Rigidbody::set_angular_velocity(Vec3 w) {
  if (physics_ != nullptr)
    physics_->world().set_velocity(*this, w, true);
  else if (!is_kinematic && finite(w))
    angular_velocity_ = w;
}

void Rigidbody::set_kinematic(bool on) {
  is_kinematic = on;
  if (physics_ != nullptr) physics_->world().rebuild_now(*this);
}

void Rigidbody::add_force(Vec3 force) {
  if (!finite(force)) {
    engine().log().error("force on " + object().path() + " must be finite; ignored");
    return;
  }
  force_ += force;
}

void Rigidbody::release_constraints() {
  freeze_position_x = freeze_position_y = freeze_position_z = false;
  freeze_rotation_x = freeze_rotation_y = freeze_rotation_z = false;
}

void Rigidbody::on_enable() {
  physics_ = engine().backend<Physics>();
  if (physics_ != nullptr) physics_->world().attach(*this);
}

void Rigidbody::on_disable() {
  if (physics_ != nullptr) physics_->world().detach(*this);
  physics_ = nullptr;
  force_ = Vec3(0);
}

Rigidbody* Collider::attached_rigidbody() const {
  return object().get<Rigidbody>();
}

void Collider::on_enable() {
  physics_ = engine().backend<Physics>();
  if (physics_ != nullptr) physics_->world().attach(*this);
}

void Collider::on_disable() {
  if (physics_ != nullptr) physics_->world().detach(*this);
  physics_ = nullptr;
}

// ---- registration -----------------------------------------------------------------------

namespace {

void register_physics_components(Engine& e) {
  if (e.type("Rigidbody") == nullptr)
    e.register_component<Rigidbody>("Rigidbody")
        .settings(KS_FIELDS(Rigidbody, mass, drag, angular_drag, use_gravity, is_kinematic,
                            freeze_position_x, freeze_position_y, freeze_position_z,
                            freeze_rotation_x, freeze_rotation_y, freeze_rotation_z))
        .methods(KS_FIELDS(Rigidbody, set_kinematic, release_constraints));
  if (e.type("BoxCollider") == nullptr)
    e.register_component<BoxCollider>("BoxCollider").settings(KS_FIELDS(BoxCollider, center, size));
  if (e.type("SphereCollider") == nullptr)
    e.register_component<SphereCollider>("SphereCollider")
        .settings(KS_FIELDS(SphereCollider, center, radius));
  if (e.type("MeshCollider") == nullptr)
    e.register_component<MeshCollider>("MeshCollider").settings(KS_FIELDS(MeshCollider, mesh));
}

}  // namespace

Physics& attach_physics(Engine& engine) {
  if (Physics* p = engine.backend<Physics>()) return *p;
  register_physics_components(engine);
  auto& physics = static_cast<Physics&>(engine.add_backend(std::make_unique<Physics>(engine)));
  // Components enabled before the backend existed join now.
  physics.world().adopt(physics);
  return physics;
}

}  // namespace ks
