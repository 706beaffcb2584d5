// Rigid bodies, contacts and ray casts, run through the engine's frame loop with a fixed
// frame time of one physics step (so every frame runs exactly one step).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "support/temp_dir.h"

namespace ks {
namespace {

// Drives rigid bodies, contact callbacks and ray casts through whole engine frames and compares
// the results with values worked out by hand. A shared fixture holds one engine with physics
// attached. Tests create scene objects, run steps, then read back transforms, velocities, contact
// tallies or ray hits. Components write contacts into tallies that live outside the scene, so the
// counts can be read after an object is destroyed. Queries made without a step in between check
// that scene changes reach the physics world at once.
constexpr float kStep = 0.02f;

// Contact calls seen by one object (kept outside the component, which may be destroyed).
struct Tally {
  int begins = 0, stays = 0;
  // Partner names from begins and stays together, in call order, so front() is the partner of the
  // first contact call.
  std::vector<std::string> others;
  std::vector<std::uint64_t> begin_frames;
};

// Both callbacks write through tally without a null check, so it must be set before the first step
// that can produce a contact.
class ContactLog : public Component {
 public:
  Tally* tally = nullptr;
  void on_contact_begin(GameObject& other) override {
    ++tally->begins;
    tally->others.push_back(other.name());
    // The frame number is stored so that a test can tell in which frame a contact began; the first
    // frame run counts as 1.
    tally->begin_frames.push_back(engine().frame_count());
  }
  void on_contact_stay(GameObject& other) override {
    ++tally->stays;
    tally->others.push_back(other.name());
  }
};

class PhysicsTest : public ::testing::Test {
 protected:
  // The reference comes from attaching to the engine member, so engine must already be
  // constructed. Log echo is off, but the lines are still kept and some tests search them.
  PhysicsTest() : physics(attach_physics(engine)) { engine.log().echo = false; }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) engine.run_frame(kStep);
  }

  // Without a Rigidbody the result is a static obstacle; call body() on it to make it move. The
  // size is in the object's own units, and its transform scale multiplies it.
  GameObject& box(const std::string& name, Vec3 pos, Vec3 size = Vec3(1)) {
    GameObject& o = engine.scene().create_object(name);
    o.set_position(pos);
    o.add<BoxCollider>().size = size;
    return o;
  }
  // Works on objects without a collider too: such a body still moves but has nothing to touch. Add
  // it once per object and configure the returned component before stepping.
  Rigidbody& body(GameObject& o, bool gravity = true) {
    auto& rb = o.add<Rigidbody>();
    rb.use_gravity = gravity;
    return rb;
  }

  // Must stay declared before physics: members are initialised in declaration order, and physics
  // is bound by a call that takes this engine.
  Engine engine;
  Physics& physics;
};

// ---- forces, velocity, kinematic switch -----------------------------------------------------

TEST_F(PhysicsTest, ForceForOneStepAddsForceOverMassTimesStep) {
  struct Case {
    float mass;
    Vec3 force;
    int pushes;  // add_force calls in the step (they accumulate)
  };
  // Expected speeds are 100 / 1 * 0.02 = 2, then 100 / 2 * 0.02 = 1 along z, then (1.2, 1.6, 0)
  // for the half-unit mass, and 2 again for two pushes of 50.
  const Case cases[] = {
      {1, {100, 0, 0}, 1}, {2, {0, 0, 100}, 1}, {0.5f, {30, 40, 0}, 1}, {1, {50, 0, 0}, 2}};
  for (const Case& c : cases) {
    GameObject& o = box("b", Vec3(0));
    // Gravity is off so that the pushes are the sole source of velocity.
    Rigidbody& rb = body(o, false);
    rb.mass = c.mass;
    for (int i = 0; i < c.pushes; ++i) rb.add_force(c.force);
    step();
    const Vec3 expected = c.force * float(c.pushes) / c.mass * kStep;
    EXPECT_NEAR(rb.velocity().x, expected.x, 1e-4) << c.mass;
    EXPECT_NEAR(rb.velocity().y, expected.y, 1e-4) << c.mass;
    EXPECT_NEAR(rb.velocity().z, expected.z, 1e-4) << c.mass;
    // The position moved by the new velocity over the step; the force was used up.
    EXPECT_NEAR(glm::length(o.position() - expected * kStep), 0, 1e-5);
    EXPECT_EQ(rb.pending_force(), Vec3(0));
    // A second step with no new push must leave the velocity as it was; a force that was not
    // cleared would double it.
    step();
    EXPECT_NEAR(glm::length(rb.velocity() - expected), 0, 1e-4);
    // The next case puts its box at the same origin, so this one has to be gone at once or the two
    // would overlap and push each other.
    engine.scene().destroy_now(o);
  }
}

// The boxes stand far enough apart not to touch. One step of gravity gives -0.1962; the damped
// body goes from 10 to 9, then to 8.1, since drag 5 over 0.02 removes a tenth of the current speed
// each time.
TEST_F(PhysicsTest, GravityAndDragActPerStep) {
  GameObject& falling = box("falling", Vec3(0, 10, 0));
  Rigidbody& f = body(falling);
  GameObject& damped = box("damped", Vec3(10, 0, 0));
  Rigidbody& d = body(damped, false);
  d.drag = 5;
  d.set_velocity({10, 0, 0});
  step();
  EXPECT_NEAR(f.velocity().y, -9.81f * kStep, 1e-4);
  // Velocity scaled by 1 - drag * step each step.
  EXPECT_NEAR(d.velocity().x, 10 * (1 - 5 * kStep), 1e-3);
  step();
  EXPECT_NEAR(d.velocity().x, 10 * (1 - 5 * kStep) * (1 - 5 * kStep), 1e-3);
}

TEST_F(PhysicsTest, KinematicBodyIgnoresForcesAndVelocityAndFollowsItsTransform) {
  GameObject& o = box("kin", Vec3(1, 2, 3));
  Rigidbody& rb = body(o);
  // Set as a plain field before the first step; the tests that switch a body already in the world
  // call set_kinematic instead.
  rb.is_kinematic = true;
  step();
  rb.add_force({1000, 0, 0});
  rb.set_velocity({5, 5, 5});
  // Five steps give a leftover force or velocity time to show. Gravity is still enabled on this
  // body, so the unchanged position covers that as well.
  step(5);
  EXPECT_EQ(o.position(), Vec3(1, 2, 3));
  EXPECT_EQ(rb.velocity(), Vec3(0));
  // Moved by code: the body goes along, and pushes a dynamic box in its way.
  GameObject& pushed = box("pushed", Vec3(2.2f, 2, 3));
  body(pushed, false);
  step();
  // The faces start 0.2 apart (1.5 and 1.7). Moving 0.1 per step makes contact after about two
  // steps and pushes from there; one jump would be a teleport into the other box.
  for (int i = 1; i <= 10; ++i) {
    o.set_position(Vec3(1 + 0.1f * i, 2, 3));
    step();
  }
  EXPECT_EQ(o.position(), Vec3(2, 2, 3));
  // The kinematic box ends with its face at 2.5, so the pushed centre belongs near 3; the bound
  // leaves room for slight overlap.
  EXPECT_GT(pushed.position().x, 2.9f);
  auto hit = physics.raycast(Vec3(2, 10, 3), Vec3(0, -1, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &o);
  // The top face is at 2 + 0.5, so a ray from height 10 travels 7.5. This shows that the collider
  // moved along with the transform.
  EXPECT_NEAR(hit->distance, 7.5f, 1e-4);
}

// A key resting on the board: kinematic under its parent; let loose it is detached to the
// top level, switched to dynamic and thrown.
TEST_F(PhysicsTest, DetachedKeySwitchedToDynamicFliesWithTheSetVelocity) {
  GameObject& board = engine.scene().create_object("board");
  board.set_position({5, 0, 0});
  // A yaw of 90 degrees turns local +x into world -z, and the scale of 2 doubles the offset: the
  // key at local (1, 0, 0) lands at (5, 0, 0) + (0, 0, -2).
  board.set_local_euler({0, 90, 0});
  board.set_local_scale(Vec3(2));
  GameObject& key = engine.scene().create_object("key", &board);
  key.set_local_position({1, 0, 0});
  key.add<BoxCollider>().size = {0.9f, 0.5f, 0.9f};
  Rigidbody& rb = key.add<Rigidbody>();
  rb.is_kinematic = true;
  step(2);
  const Vec3 start = key.position();
  EXPECT_NEAR(glm::length(start - Vec3(5, 0, -2)), 0, 1e-5);

  // Passing true keeps the world pose, so the local values are recomputed; otherwise local (1, 0,
  // 0) would become the world position and the key would jump.
  key.set_parent(nullptr, true);
  EXPECT_NEAR(glm::length(key.position() - start), 0, 1e-5);
  rb.set_kinematic(false);
  rb.set_velocity({3, 7, -15});
  // The velocity can be read back before a step has run, so the switch to dynamic must not discard
  // or delay it.
  EXPECT_EQ(rb.velocity(), Vec3(3, 7, -15));
  step();
  // Gravity changes the velocity first and the position then moves by the new value: y speed is 7
  // - 0.1962 = 6.8038, a rise of about 0.136 in the step.
  const Vec3 v(3, 7 - 9.81f * kStep, -15);
  EXPECT_NEAR(glm::length(rb.velocity() - v), 0, 1e-4);
  EXPECT_NEAR(glm::length(key.position() - (start + v * kStep)), 0, 1e-4);
  EXPECT_EQ(key.parent(), nullptr);
  EXPECT_EQ(key.local_position(), key.position());

  // And back: kinematic again, it stops where it is and follows its transform.
  rb.set_kinematic(true);
  const Vec3 here = key.position();
  // The body was moving fast when it was switched, so any leftover velocity would show as a
  // changed position within these steps.
  step(3);
  EXPECT_EQ(key.position(), here);
  EXPECT_EQ(rb.velocity(), Vec3(0));
}

TEST_F(PhysicsTest, DynamicChildWritesItsPoseAsLocalValues) {
  GameObject& parent = engine.scene().create_object("parent");
  parent.set_position({0, 0, 10});
  // Half a turn about y maps local +x to world -x, so the child starts at world (-1, 0, 10). Its
  // velocity is in world space: moving +0.02 in world x lowers local x from 1 to 0.98.
  parent.set_local_euler({0, 180, 0});
  GameObject& child = engine.scene().create_object("child", &parent);
  child.set_local_position({1, 0, 0});
  Rigidbody& rb = body(child, false);
  rb.set_velocity({1, 0, 0});
  step();
  EXPECT_NEAR(glm::length(child.position() - Vec3(-1 + kStep, 0, 10)), 0, 1e-5);
  EXPECT_NEAR(glm::length(child.local_position() - Vec3(1 - kStep, 0, 0)), 0, 1e-5);
}

TEST_F(PhysicsTest, SettingTheTransformTeleportsTheBodyAndKeepsItsVelocity) {
  GameObject& o = box("b", Vec3(0));
  Rigidbody& rb = body(o, false);
  rb.set_velocity({0, 0, 1});
  step();
  o.set_position({10, 0, 0});
  o.set_rotation(euler_degrees({0, 45, 0}));
  // The step starts from the pose just written and adds one step of the old velocity, hence z =
  // 0.02 rather than a sum with the earlier movement.
  step();
  EXPECT_NEAR(glm::length(o.position() - Vec3(10, 0, kStep)), 0, 1e-5);
  EXPECT_NEAR(glm::length(rb.velocity() - Vec3(0, 0, 1)), 0, 1e-5);
  // A quaternion and its negative describe the same rotation, so the absolute value of the dot
  // product is compared with 1.
  EXPECT_NEAR(std::abs(glm::dot(o.rotation(), euler_degrees({0, 45, 0}))), 1, 1e-5);
  // A ray sees the new place at once, without a step.
  o.set_position({-10, 0, 0});
  auto hit = physics.raycast(Vec3(-10, 5, 0), Vec3(0, -1, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &o);
}

TEST_F(PhysicsTest, LocksHoldUntilReleased) {
  GameObject& o = box("locked", Vec3(0, 5, 0));
  Rigidbody& rb = body(o);
  rb.freeze_position_x = rb.freeze_position_y = true;
  rb.freeze_rotation_x = rb.freeze_rotation_y = rb.freeze_rotation_z = true;
  // Force is used up by each step and locked spin may be dropped, so both are applied again every
  // time to keep pressing against the locks.
  for (int i = 0; i < 10; ++i) {
    rb.add_force({100, 0, 100});
    rb.set_angular_velocity({1, 2, 3});
    step();
  }
  // Compared exactly: a locked axis must not drift at all, even with gravity and a push acting on
  // the body.
  EXPECT_EQ(o.position().x, 0);
  EXPECT_EQ(o.position().y, 5);
  EXPECT_GT(o.position().z, 0.1f);  // z is free
  EXPECT_NEAR(std::abs(glm::dot(o.rotation(), identity_rotation())), 1, 1e-6);

  // Clears position and rotation locks together; afterwards the push moves x, gravity lowers y and
  // the spin turns the box.
  rb.release_constraints();
  rb.add_force({100, 0, 0});
  rb.set_angular_velocity({0, 1, 0});
  step(2);
  EXPECT_GT(o.position().x, 0.01f);
  EXPECT_LT(o.position().y, 5);
  EXPECT_LT(std::abs(glm::dot(o.rotation(), identity_rotation())), 1 - 1e-6);
}

// ---- contacts ---------------------------------------------------------------------------

class ContactTest : public PhysicsTest {
 protected:
  // The ground's top and the crate's bottom both lie at y = 0, so the pair touches from the first
  // step. The ground has no Rigidbody and stays static. The tallies are members initialised before
  // this body runs, so their addresses can be handed out here.
  ContactTest()
      : ground(box("ground", Vec3(0, -0.5f, 0), Vec3(20, 1, 20))),
        crate(box("crate", Vec3(0, 0.5f, 0))) {
    ground.add<ContactLog>().tally = &ground_log;
    crate.add<ContactLog>().tally = &crate_log;
    body(crate);
  }
  // Declared before crate so that it is also created first; the test that destroys an object
  // during delivery depends on that order.
  GameObject& ground;
  GameObject& crate;
  Tally ground_log, crate_log;
};

TEST_F(ContactTest, RestingContactBeginsOnceThenStaysEveryStepOnBothObjects) {
  step(200);  // long enough for the crate to fall asleep: the contact still stays
  for (Tally* log : {&ground_log, &crate_log}) {
    EXPECT_EQ(log->begins, 1);
    // 200 steps make one begin and 199 stays: the step that reports a begin does not report a stay
    // as well.
    EXPECT_EQ(log->stays, 199);
    ASSERT_EQ(log->begin_frames.size(), 1u);
    EXPECT_EQ(log->begin_frames[0], 1u);
  }
  EXPECT_EQ(ground_log.others.front(), "crate");
  EXPECT_EQ(crate_log.others.front(), "ground");
  // One pair is counted once, although both of its objects receive calls.
  EXPECT_EQ(physics.touching_pair_count(), 1u);
  EXPECT_NEAR(crate.position().y, 0.5f, 0.02f);
}

TEST_F(ContactTest, SleepingBodyFallsWhenItsSupportGoesOrMoves) {
  step(200);
  engine.scene().destroy_now(ground);
  // Ten steps are 0.2 seconds, in which free fall covers about 0.2 units, from 0.5 to about 0.28.
  // A body left asleep would still be at 0.5.
  step(10);
  EXPECT_LT(crate.position().y, 0.4f);

  GameObject& shelf = box("shelf", Vec3(0, -10, 0), Vec3(4, 1, 4));
  step(200);
  const float resting = crate.position().y;
  // The shelf's top is at -9.5 and the crate's half height is 0.5.
  EXPECT_NEAR(resting, -9, 0.05f);
  shelf.set_position({0, -12, 0});
  // The shelf moved down by 2 in one go, leaving a gap. In 0.4 seconds the crate falls about 0.8,
  // so the bound of 0.5 is passed before it lands.
  step(20);
  EXPECT_LT(crate.position().y, resting - 0.5f);
  // A support that shrinks under a sleeping body lets it down too.
  step(200);
  shelf.set_local_scale({1, 0.2f, 1});  // its top from -11.5 to -11.9
  step(100);
  EXPECT_NEAR(crate.position().y, -11.4f, 0.05f);
}

// Growing pushes the crate up out of the ground, touching all along; shrunk, it drops on it
// again.
TEST_F(ContactTest, ResizedBodyRestsOnItsNewSize) {
  step(50);
  crate.set_local_scale(Vec3(2));
  step(100);
  EXPECT_NEAR(crate.position().y, 1, 0.02f);
  EXPECT_EQ(crate_log.begins, 1);
  // 49 stays from the first 50 steps plus 100 after growing; a begin here would mean that
  // rebuilding the shape had broken the contact.
  EXPECT_EQ(crate_log.stays, 149);
  crate.set_local_scale(Vec3(0.5f));
  step(100);
  EXPECT_NEAR(crate.position().y, 0.25f, 0.02f);
  // At half scale the bottom is at 1 - 0.25 = 0.75, clear of the ground, so the old contact ends
  // and landing counts as a new one.
  EXPECT_EQ(crate_log.begins, 2);
}

TEST_F(ContactTest, ContactThatEndsAndTouchesAgainBeginsAgain) {
  step(3);
  crate.set_position({0, 5, 0});
  // Teleporting keeps velocity, so it is zeroed here to make the short fall start from rest.
  crate.get<Rigidbody>()->set_velocity(Vec3(0));
  step(3);
  const int stays = crate_log.stays;
  crate.set_position({0, 0.5f, 0});
  step();
  EXPECT_EQ(crate_log.begins, 2);
  EXPECT_EQ(ground_log.begins, 2);
  // The first step back in contact is a begin, so the stay count must not change in it.
  EXPECT_EQ(crate_log.stays, stays);
}

TEST_F(ContactTest, DestroyedOrDeactivatedObjectGetsNoMoreContacts) {
  step(5);
  const int ground_calls = ground_log.begins + ground_log.stays;
  engine.scene().destroy(crate);  // at the end of this frame
  step(3);
  // destroy() waits for the end of the frame, so the first of the three steps still delivers one
  // stay to the ground. The next two deliver nothing.
  EXPECT_EQ(ground_log.begins + ground_log.stays, ground_calls + 1);
  EXPECT_EQ(physics.touching_pair_count(), 0u);
  // The remaining body is the ground: a static collider counts as a body too.
  EXPECT_EQ(physics.body_count(), 1u);

  GameObject& other = box("other", Vec3(0, 0.5f, 0));
  body(other);
  step(2);
  other.set_active(false);
  EXPECT_EQ(physics.body_count(), 1u);  // out at once
  const int calls = ground_log.begins + ground_log.stays;
  step(3);
  EXPECT_EQ(ground_log.begins + ground_log.stays, calls);
}

// A component that destroys its own object when a contact begins: the other object's
// components are not called with a destroyed object, and nothing touches freed memory.
class SelfDestruct : public Component {
 public:
  // Removes the partner immediately, in the middle of contact delivery, so the reference passed in
  // must not be used after this call.
  void on_contact_begin(GameObject& other) override { scene().destroy_now(other); }
};

TEST_F(ContactTest, ObjectDestroyedDuringDeliveryIsNotCalledAfterwards) {
  // The ground's pair partner is the crate; the ground is delivered first (created first)
  // and destroys the crate, whose log then gets nothing.
  ground.add<SelfDestruct>();
  // The second step checks that no stay follows for the pair whose crate is gone.
  step(2);
  EXPECT_EQ(crate_log.begins + crate_log.stays, 0);
  EXPECT_EQ(engine.scene().find("crate"), nullptr);
  // The ground's log was added in the fixture, ahead of the destroying component, and has already
  // counted the begin when the crate disappears.
  EXPECT_EQ(ground_log.begins, 1);
}

TEST_F(ContactTest, KinematicAndStaticBodiesDoNotTouch) {
  // The shapes still meet at y = 0 as in the other tests; what changes is that neither body can be
  // moved by the other, and such a pair produces no calls.
  crate.get<Rigidbody>()->set_kinematic(true);
  step(3);
  EXPECT_EQ(crate_log.begins + crate_log.stays, 0);
}

// ---- ray casts --------------------------------------------------------------------------

// The engine's quad: 2 x 2 units in the x-y plane facing -z, v = 0 at its top edge.
class QuadRayTest : public PhysicsTest {
 protected:
  QuadRayTest() : quad(engine.scene().create_object("quad")) {
    quad.add<MeshCollider>().set_mesh(make_quad_mesh(2, 2));
  }
  GameObject& quad;
};

TEST_F(QuadRayTest, TextureCoordinateAtCornersCentreAndOffCentre) {
  struct Place {
    Vec3 position, euler, scale;
  };
  // Unchanged, moved and turned, then turned on three axes with uneven scale. Texture coordinates
  // must come out the same in all of them, as they belong to the mesh and not to the world.
  const Place places[] = {{Vec3(0), Vec3(0), Vec3(1)},
                          {Vec3(2, 1, 3), Vec3(0, 30, 0), Vec3(1)},
                          {Vec3(-1, 4, 8), Vec3(20, -60, 10), Vec3(2, 0.5f, 1)}};
  struct Point {
    Vec2 local;  // on the quad, in its own units (-1..1)
    Vec2 uv;
  };
  // The mapping is u = (x + 1) / 2 and v = (1 - y) / 2. For (0.3, -0.6) that gives 0.65 and 0.8.
  const Point points[] = {{{-1, -1}, {0, 1}},
                          {{1, -1}, {1, 1}},
                          {{1, 1}, {1, 0}},
                          {{-1, 1}, {0, 0}},
                          {{0, 0}, {0.5f, 0.5f}},
                          {{0.3f, -0.6f}, {0.65f, 0.8f}},
                          {{-0.9f, 0.25f}, {0.05f, 0.375f}}};
  for (const Place& pl : places) {
    quad.set_position(pl.position);
    quad.set_local_euler(pl.euler);
    quad.set_local_scale(pl.scale);
    for (const Point& pt : points) {
      // The fourth component is 1 so that the quad's position is applied along with its rotation
      // and scale.
      const Vec3 target = Vec3(quad.local_to_world() * Vec4(pt.local, 0, 1));
      const Vec3 origin = target - quad.forward() * 5.0f;
      auto hit = physics.raycast(origin, quad.forward() * 3.0f);  // any length of direction
      ASSERT_TRUE(hit) << pt.local.x << "," << pt.local.y;
      EXPECT_EQ(hit->object, &quad);
      EXPECT_EQ(hit->collider, quad.get<MeshCollider>());
      EXPECT_NEAR(hit->texture_coord.x, pt.uv.x, 1e-3) << pt.local.x << "," << pt.local.y;
      EXPECT_NEAR(hit->texture_coord.y, pt.uv.y, 1e-3) << pt.local.x << "," << pt.local.y;
      // The distance is in world units: the ray starts 5 away, and the direction's length of 3
      // must not turn that into 5/3.
      EXPECT_NEAR(hit->distance, 5, 1e-3);
      EXPECT_NEAR(glm::length(hit->point - target), 0, 1e-3);
      EXPECT_NEAR(glm::dot(hit->normal, -quad.forward()), 1, 1e-4);
      // The quad consists of two triangles, and a point on their shared edge may be reported for
      // either, so the index is checked as a range.
      EXPECT_GE(hit->triangle_index, 0);
      EXPECT_LE(hit->triangle_index, 1);
    }
  }
}

TEST_F(QuadRayTest, BackFacesAreMissedUnlessAskedFor) {
  // The quad faces -z and this ray comes from +z, so it meets the back, which by default does not
  // count.
  EXPECT_FALSE(physics.raycast(Vec3(0, 0, 5), Vec3(0, 0, -1)));
  physics.set_queries_hit_backfaces(true);
  auto hit = physics.raycast(Vec3(0.5f, 0, 5), Vec3(0, 0, -1));
  ASSERT_TRUE(hit);
  // The coordinate is not mirrored when seen from behind: x = 0.5 still gives (0.5 + 1) / 2 =
  // 0.75.
  EXPECT_NEAR(hit->texture_coord.x, 0.75f, 1e-3);
  EXPECT_NEAR(hit->normal.z, 1, 1e-5);  // facing the ray
}

TEST_F(QuadRayTest, MeshOfTheRendererIsUsedWhenTheColliderHasNone) {
  GameObject& o = engine.scene().create_object("rendered");
  o.set_position({10, 0, 0});
  o.add<MeshRenderer>().mesh = make_quad_mesh(2, 2);
  o.add<MeshCollider>();
  // Relative to the object the ray passes through (0.5, 0.5), which gives u = 0.75 and v = 0.25,
  // so the renderer's mesh supplies the coordinates as well as the shape.
  auto hit = physics.raycast(Vec3(10.5f, 0.5f, -3), Vec3(0, 0, 1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &o);
  EXPECT_NEAR(hit->texture_coord.x, 0.75f, 1e-3);
  EXPECT_NEAR(hit->texture_coord.y, 0.25f, 1e-3);
}

TEST_F(QuadRayTest, BadMeshIsReportedAndGivesNoShape) {
  auto bad = std::make_shared<Mesh>(*make_quad_mesh(2, 2));
  bad->name = "broken";
  // Three indices are added so that the list still forms whole triangles; the fault is 99, which
  // lies beyond the quad's vertices.
  bad->indices.push_back(99);
  bad->indices.push_back(0);
  bad->indices.push_back(1);
  GameObject& o = engine.scene().create_object("bad");
  o.set_position({0, 10, 0});
  o.add<MeshCollider>().set_mesh(bad);
  // The ray crosses the area of the two intact triangles, so a miss shows that the whole mesh is
  // refused and not just the bad triangle.
  EXPECT_FALSE(physics.raycast(Vec3(0, 10, -3), Vec3(0, 0, 1)));
  bool logged = false;
  // A single error line has to name both the mesh and the object's path, so that the log says
  // which asset is broken and where it is used.
  for (const auto& line : engine.log().lines())
    logged = logged ||
             (line.level == Log::Level::error && line.text.find("broken") != std::string::npos &&
              line.text.find("/bad") != std::string::npos);
  EXPECT_TRUE(logged);
  step();  // and the world steps with it
}

TEST_F(PhysicsTest, MeshColliderOnDynamicBodyCollidesAsItsHullAndMeshEditsApply) {
  box("ground", Vec3(0, -0.5f, 0), Vec3(20, 1, 20));
  GameObject& cube = engine.scene().create_object("cube");
  cube.set_position({0, 2, 0});
  auto mesh = make_cube_mesh(1);
  cube.add<MeshCollider>().set_mesh(mesh);
  body(cube);
  step(150);
  EXPECT_NEAR(cube.position().y, 0.5f, 0.02f);  // resting on the ground, not through it
  auto hit = physics.raycast(Vec3(0.25f, 5, 0.25f), Vec3(0, -1, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &cube);
  // Boxes and spheres report -1; a mesh collider reports a triangle even on a dynamic body.
  EXPECT_GE(hit->triangle_index, 0);

  // Editing the mesh (with a new revision) rebuilds the collider.
  for (Vec3& p : mesh->positions) p *= 3.0f;
  ++mesh->revision;
  cube.get<Rigidbody>()->set_kinematic(true);
  // No step runs after the edit, so the query itself has to pick up the new revision. Half the
  // edge is now 0.5 * 3 = 1.5 above the centre.
  auto grown = physics.raycast(Vec3(0.25f, 5, 0.25f), Vec3(0, -1, 0));
  ASSERT_TRUE(grown);
  EXPECT_NEAR(grown->point.y, cube.position().y + 1.5f, 1e-3);
}

TEST_F(PhysicsTest, LayerMaskAndDistanceFilterAndTheNearestWins) {
  // Created far first, so the nearest is not simply the first one found.
  GameObject& far = box("far", Vec3(0, 0, 10));
  far.set_layer(7);
  GameObject& near = box("near", Vec3(0, 0, 5));
  near.set_layer(3);
  GameObject& ball = engine.scene().create_object("ball");
  ball.set_position({0, 0, 15});
  ball.add<SphereCollider>().radius = 1;
  ball.set_layer(9);
  struct Case {
    float max_distance;
    std::uint32_t mask;
    const char* expected;  // nullptr: no hit
    float distance;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Front faces lie at 4.5 (near), 9.5 (far) and 14 (ball, 15 minus its radius). So 4.4 falls just
  // short and 4.501 just reaches, 9 stops before far, no object is on layer 2, and a negative
  // range finds nothing.
  const Case cases[] = {
      {inf, all_layers, "near", 4.5f}, {inf, 1u << 7, "far", 9.5f},
      {inf, 1u << 9, "ball", 14},      {inf, (1u << 7) | (1u << 9), "far", 9.5f},
      {4.4f, all_layers, nullptr, 0},  {4.501f, all_layers, "near", 4.5f},
      {9, 1u << 7, nullptr, 0},        {100, 1u << 2, nullptr, 0},
      {-1, all_layers, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto hit = physics.raycast(Vec3(0), Vec3(0, 0, 1), c.max_distance, c.mask);
    if (c.expected == nullptr) {
      EXPECT_FALSE(hit) << c.max_distance << " " << c.mask;
      continue;
    }
    ASSERT_TRUE(hit) << c.max_distance << " " << c.mask;
    EXPECT_EQ(hit->object->name(), c.expected);
    EXPECT_NEAR(hit->distance, c.distance, 1e-4);
    EXPECT_NEAR(hit->normal.z, -1, 1e-5);
    // Box and sphere shapes have no triangles, which is reported as -1.
    EXPECT_EQ(hit->triangle_index, -1);
  }
  // A ray that starts inside a box goes through it; a zero direction finds nothing.
  auto inside = physics.raycast(Vec3(0, 0, 5), Vec3(0, 0, 1));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->object, &far);
  EXPECT_FALSE(physics.raycast(Vec3(0), Vec3(0)));
  // The layer is read when the ray is cast.
  near.set_layer(7);
  // Near and far now share layer 7, so the nearer one must be returned where this mask gave far
  // before.
  EXPECT_EQ(physics.raycast(Vec3(0), Vec3(0, 0, 1), inf, 1u << 7)->object, &near);
}

// No step runs anywhere in this test: every switch has to be visible to the very next ray.
TEST_F(PhysicsTest, DisabledColliderAndInactiveObjectAreOutAtOnce) {
  GameObject& o = box("b", Vec3(0, 0, 5));
  ASSERT_TRUE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
  o.get<BoxCollider>()->set_enabled(false);
  EXPECT_FALSE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
  o.get<BoxCollider>()->set_enabled(true);
  EXPECT_TRUE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
  o.set_active(false);
  EXPECT_FALSE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
  EXPECT_EQ(physics.body_count(), 0u);
  o.set_active(true);
  EXPECT_TRUE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
  // Destroys the collider component alone; the object stays in the scene but no longer has a shape
  // to hit.
  engine.scene().destroy_now(*o.get<BoxCollider>());
  EXPECT_FALSE(physics.raycast(Vec3(0), Vec3(0, 0, 1)));
}

TEST_F(PhysicsTest, ScaleAppliesToShapes) {
  GameObject& b = box("b", Vec3(0, 0, 10), Vec3(1, 1, 2));
  b.get<BoxCollider>()->center = {0, 0, -0.5f};
  b.set_local_scale({1, 1, 3});
  GameObject& s = engine.scene().create_object("s");
  s.add<SphereCollider>().radius = 0.5f;
  s.set_position({5, 0, 10});
  s.set_local_scale({1, 4, 2});  // the radius takes the largest axis
  // Scale acts on the centre offset and on the size: -0.5 * 3 moves the box 1.5 closer and half
  // its depth is 2 * 3 / 2 = 3, so the front is at 5.5.
  EXPECT_NEAR(physics.raycast(Vec3(0), Vec3(0, 0, 1))->distance, 10 - 1.5f - 3, 1e-4);
  // The largest axis is 4, giving a radius of 0.5 * 4 = 2 and a hit at 8, although the scale along
  // the ray is 2.
  EXPECT_NEAR(physics.raycast(Vec3(5, 0, 0), Vec3(0, 0, 1))->distance, 10 - 2, 1e-4);
  // Scale changes at run time rebuild the shape.
  s.set_local_scale(Vec3(1));
  EXPECT_NEAR(physics.raycast(Vec3(5, 0, 0), Vec3(0, 0, 1))->distance, 10 - 0.5f, 1e-4);
}

// The world takes 8192 bodies; further ones wait outside it, with one error, until there is
// room.
TEST_F(PhysicsTest, FullWorldKeepsFurtherBodiesOutUntilThereIsRoom) {
  std::vector<GameObject*> boxes;
  // Rows of 100 with a spacing of 2 keep the unit boxes apart. They fill the world exactly, so the
  // next two have to wait.
  for (int i = 0; i < 8192; ++i)
    boxes.push_back(&box("b" + std::to_string(i), Vec3(2 * (i % 100), 2 * (i / 100), 0)));
  GameObject& last = box("last", Vec3(0, 0, 10));
  box("later", Vec3(0, 0, 20));
  step(2);
  // The count includes the two waiting bodies, so it does not tell whether a body is really in the
  // world; the rays below do.
  EXPECT_EQ(physics.body_count(), 8194u);
  EXPECT_NE(physics.raycast(Vec3(0, 0, 5), Vec3(0, 0, -1))->object, nullptr);
  EXPECT_FALSE(physics.raycast(Vec3(0, 0, 5), Vec3(0, 0, 1)));
  int errors = 0;
  for (const auto& line : engine.log().lines()) errors += line.level == Log::Level::error;
  // Two bodies are waiting and two steps have run, yet one error is logged, naming the first body
  // that was refused.
  EXPECT_EQ(errors, 1);
  EXPECT_NE(engine.log().lines().back().text.find("/last"), std::string::npos);
  // Frees one place. The step that follows gives it to the body that has waited longest; were it
  // given to "later", the ray would report that one instead.
  engine.scene().destroy_now(*boxes[5000]);
  step();
  auto hit = physics.raycast(Vec3(0, 0, 5), Vec3(0, 0, 1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &last);
}

// ---- determinism and scene data ---------------------------------------------------------

std::vector<Vec3> run_pile(int steps) {
  Engine engine;
  attach_physics(engine);
  GameObject& ground = engine.scene().create_object("ground");
  ground.add<BoxCollider>().size = {20, 1, 20};
  ground.set_position({0, -0.5f, 0});
  std::vector<GameObject*> boxes;
  for (int i = 0; i < 20; ++i) {
    // Offsets and tilts vary with the index, so the boxes hit each other at odd angles. For i = 4
    // the place is (0.3, 3.4, 0), turned by 28 and 52 degrees.
    GameObject& o = engine.scene().create_object("b" + std::to_string(i));
    o.set_position({0.3f * (i % 3), 0.6f * i + 1, 0.2f * (i % 2)});
    o.set_local_euler({7.0f * i, 13.0f * i, 0});
    o.add<BoxCollider>().size = {0.9f, 0.5f, 0.9f};
    o.add<Rigidbody>();
    boxes.push_back(&o);
  }
  for (int i = 0; i < steps; ++i) engine.run_frame(kStep);
  std::vector<Vec3> out;
  for (GameObject* o : boxes) out.push_back(o->position());
  return out;
}

TEST(PhysicsDeterminism, SameInputsGiveTheSameMotion) {
  const auto a = run_pile(150);
  const auto b = run_pile(150);
  ASSERT_EQ(a.size(), b.size());
  // Exact comparison on purpose: small differences grow in a pile of colliding boxes, and a
  // tolerance would hide where they start.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST_F(PhysicsTest, RegisteredTypesCarryTheirSettings) {
  // Asserted rather than expected, because the lookups below dereference these types.
  for (const char* name : {"Rigidbody", "BoxCollider", "SphereCollider", "MeshCollider"})
    ASSERT_NE(engine.type(name), nullptr) << name;
  for (const char* field : {"mass", "drag", "angular_drag", "use_gravity", "is_kinematic",
                            "freeze_position_x", "freeze_rotation_z"})
    EXPECT_NE(engine.type("Rigidbody")->field(field), nullptr) << field;
  EXPECT_NE(engine.type("BoxCollider")->field("size"), nullptr);
  EXPECT_NE(engine.type("SphereCollider")->field("radius"), nullptr);
  EXPECT_NE(engine.type("MeshCollider")->field("mesh"), nullptr);
  // Attaching again to the same engine must return the existing world, not create a second one.
  EXPECT_EQ(&attach_physics(engine), &physics);
}

TEST(PhysicsAttach, ComponentsEnabledBeforeTheBackendJoinIt) {
  Engine engine;
  engine.log().echo = false;
  GameObject& o = engine.scene().create_object("early");
  o.set_position({0, 0, 5});
  o.add<BoxCollider>();
  auto& rb = o.add<Rigidbody>();
  rb.use_gravity = false;
  rb.set_velocity({1, 0, 0});  // kept until there is a body
  Physics& physics = attach_physics(engine);
  // Attaching takes in components that are already enabled; no frame is needed before they count.
  EXPECT_EQ(physics.body_count(), 1u);
  engine.run_frame(kStep);
  EXPECT_NEAR(o.position().x, kStep, 1e-6);
  ASSERT_TRUE(physics.raycast(Vec3(kStep, 0, 0), Vec3(0, 0, 1)));
}

// Scene data: the registered settings are read from a scene file, and a reload replaces
// the world's bodies.
TEST(PhysicsSceneData, SettingsComeFromTheSceneFile) {
  // Declared before the engine so that it is destroyed after it, and the files exist as long as
  // the engine does.
  const test::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  std::filesystem::create_directories(dir / "scenes");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the scene is loaded.
  std::ofstream(dir / "scenes" / "phys.json") << R"({"objects": [
    {"name": "crate", "position": [0, 0, 5], "components": [
      {"type": "BoxCollider", "size": [2, 2, 2], "center": [0, 0, 0]},
      {"type": "Rigidbody", "mass": 2, "use_gravity": false, "freeze_position_x": true}]},
    {"name": "face", "layer": 7, "position": [0, 10, 5], "components": [
      {"type": "MeshCollider", "mesh": "quad"}]},
    {"name": "ball", "position": [0, -10, 5], "components": [
      {"type": "SphereCollider", "radius": 2}]}]})";
  // Text where a number is expected, to make loading fail on a registered field.
  std::ofstream(dir / "scenes" / "bad.json") << R"({"objects": [
    {"name": "crate", "components": [{"type": "Rigidbody", "mass": "heavy"}]}]})";
  EngineConfig config;
  config.assets_dir = dir;
  Engine engine(config);
  engine.log().echo = false;
  Physics& physics = attach_physics(engine);
  engine.load_scene_now("phys");
  // The crate is dynamic; the other two have colliders but no Rigidbody and count as static
  // bodies.
  EXPECT_EQ(physics.body_count(), 3u);

  auto* rb = engine.scene().find("crate")->get<Rigidbody>();
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->mass, 2);
  rb->add_force({100, 100, 0});
  engine.run_frame(kStep);
  EXPECT_NEAR(rb->velocity().y, 100 / 2.0f * kStep, 1e-4);  // mass 2, no gravity
  EXPECT_EQ(rb->velocity().x, 0);                           // x locked
  // The box is 2 deep and centred at 5, so its front is at 4; the push moved it by just 0.02 in y,
  // and the ray still meets it.
  EXPECT_NEAR(physics.raycast(Vec3(0), Vec3(0, 0, 1))->distance, 4, 1e-3);
  EXPECT_NEAR(physics.raycast(Vec3(0, -10, 0), Vec3(0, 0, 1))->distance, 3, 1e-4);
  auto face = physics.raycast(Vec3(0.25f, 10.25f, 0), Vec3(0, 0, 1), 100, 1u << 7);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->object->name(), "face");
  // The scene file's "quad" is one unit wide, unlike the 2 x 2 meshes above: 0.25 + 0.5 = 0.75
  // across and 0.5 - 0.25 = 0.25 from the top.
  EXPECT_NEAR(face->texture_coord.x, 0.75f, 1e-3);
  EXPECT_NEAR(face->texture_coord.y, 0.25f, 1e-3);

  // After this failed load rb still points into the running scene; after the successful reload
  // below it must not be used.
  EXPECT_THROW(engine.load_scene_now("bad"), SceneError);
  EXPECT_EQ(physics.body_count(), 3u);  // the running scene is untouched
  engine.load_scene_now("phys");        // reloading replaces the bodies
  EXPECT_EQ(physics.body_count(), 3u);
  engine.run_frame(kStep);
  // Exact, since the reloaded crate starts with no velocity or force and has gravity off; anything
  // carried over from the old body would move it.
  EXPECT_EQ(engine.scene().find("crate")->position(), Vec3(0, 0, 5));
}

}  // namespace
}  // namespace ks
