// Objects, handles, destroying, copies of templates, re-parenting, scene files, random.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "engine/assets.h"
#include "engine/scene_data.h"
#include "support/probe.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

using test::CallLog;
using test::Probe;

// An absolute tolerance, fitting the small coordinates used here, where the largest is 13. It
// leaves room for float rounding in rotations and parent chains.
constexpr float kEps = 1e-4f;

// Compares axis by axis without stopping, so one failing call reports each axis that is off.
void expect_near(ks::Vec3 a, ks::Vec3 b) {
  EXPECT_NEAR(a.x, b.x, kEps);
  EXPECT_NEAR(a.y, b.y, kEps);
  EXPECT_NEAR(a.z, b.z, kEps);
}

// A handle must notice by itself that its target is gone: it reads false right after destroy_now,
// and going through it throws instead of touching a dead object. A default-made handle behaves the
// same way.
TEST(Handles, ReadEmptyOnceTheTargetIsDestroyedAndSlotsAreReused) {
  ks::Engine engine;
  auto& a = engine.scene().create_object("a");
  ks::ObjRef ra = a;
  ks::Ref<Probe> rp = &a.add<Probe>();
  EXPECT_TRUE(ra);
  EXPECT_TRUE(rp);
  engine.scene().destroy_now(a);
  EXPECT_FALSE(ra);
  EXPECT_FALSE(rp);
  EXPECT_THROW((void)ra->name(), ks::HandleError);
  EXPECT_THROW((void)rp->counter, ks::HandleError);
  EXPECT_THROW((void)ks::ObjRef()->name(), ks::HandleError);

  // The memory of a destroyed object lasts until a frame ends, so this frame finishes a's cleanup
  // before b is made.
  engine.run_frame(0.01f);
  auto& b = engine.scene().create_object("b");  // may reuse a's slot
  EXPECT_FALSE(ra) << "a new object in a reused slot must not revive old handles";
  EXPECT_TRUE(ks::ObjRef(b));
}

TEST(Destroy, AtOnceAtEndOfUpdatesAndAfterADelay) {
  CallLog log;  // outlives the engine, whose end still calls the probes
  ks::Engine engine;
  test::register_probe(engine);
  // Probes write their calls to the shared log as label, dot, callback. Giving each probe its
  // object's name lets the checks below pick out the calls of one object.
  auto make = [&](const char* name) {
    auto& o = engine.scene().create_object(name);
    auto& p = o.add<Probe>();
    p.log = &log;
    p.label = name;
    return ks::ObjRef(o);
  };
  ks::ObjRef now = make("now"), later = make("later"), delayed = make("delayed");
  // This frame takes the start-up calls, and the clear drops them, so the comparison after
  // destroy_now sees the teardown calls alone, in their order: disable first, then destroy.
  engine.run_frame(0.1f);
  log.calls.clear();

  engine.scene().destroy_now(*now);
  EXPECT_FALSE(now);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"now.on_disable", "now.on_destroy"}));

  // destroy() from inside a frame: the object still gets its late update, then goes.
  class Killer : public ks::Component {
   public:
    ks::ObjRef victim;
    void update() override {
      // The handle turns false once the victim is gone. Without the test, the update in the next
      // frame would go through an empty handle and throw.
      if (victim) scene().destroy(*victim);
    }
  };
  auto& k = engine.scene().create_object("killer").add<Killer>();
  k.victim = later;
  // With steps of 0.1 s, three frames reach 0.3 s and fall short of 0.35, and the fourth reaches
  // 0.4 and destroys the object.
  engine.scene().destroy(*delayed, 0.35f);
  log.calls.clear();
  engine.run_frame(0.1f);
  EXPECT_FALSE(later);
  EXPECT_TRUE(delayed);
  // The last call logged for the object must be on_destroy, so nothing reaches it afterwards. The
  // next line looks anywhere in the log because other calls may lie between the two.
  EXPECT_EQ(log.with_prefix("later.").back(), "later.on_destroy");
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "later.late_update"), log.calls.end());
  engine.run_frame(0.1f);
  engine.run_frame(0.1f);
  EXPECT_TRUE(delayed);  // 0.3 s so far
  engine.run_frame(0.1f);
  EXPECT_FALSE(delayed);
}

TEST(Destroy, ADelayedDestroyLandsInTheFirstFrameThatReachesItsTimeAndHoldsWhilePaused) {
  // Delays count scaled game time. At 0.1 s a frame, both 0.22 and 0.28 are passed at 0.3, in
  // frame 3, so the delay is not rounded to the nearest frame. Three steps of 1/60 make 0.05,
  // which float error must not push to frame 4. At half speed a frame adds 0.05, so 0.22 is passed
  // at 0.25, in frame 5. With 20 paused frames, frame 1 counts, 2 to 21 add nothing, and 22 and 23
  // bring the sum to 0.3.
  struct Case {
    float delay, dt, time_scale;
    int paused_frames;
    int gone_in;  // the frame (counted from the request) that destroys it
  } cases[] = {
      {0.22f, 0.1f, 1, 0, 3},    {0.28f, 0.1f, 1, 0, 3},   {0.05f, 1.0f / 60, 1, 0, 3},
      {0.22f, 0.1f, 0.5f, 0, 5}, {0.22f, 0.1f, 1, 20, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.delay << " at " << c.dt << " x" << c.time_scale
                                    << " paused " << c.paused_frames);
    ks::Engine engine;
    engine.set_time_scale(c.time_scale);
    ks::ObjRef o = engine.scene().create_object("o");
    engine.scene().destroy(*o, c.delay);
    // Checking every frame catches a destroy that comes early as well as one that comes late, and
    // the two extra frames confirm that the handle stays empty.
    for (int f = 1; f <= c.gone_in + 2; ++f) {
      // The pause begins after the first frame.
      engine.set_time_scale(f >= 2 && f < 2 + c.paused_frames ? 0 : c.time_scale);
      engine.run_frame(c.dt);
      ASSERT_EQ(static_cast<bool>(o), f < c.gone_in) << "frame " << f;
    }
  }
}

// Destroying one component empties its handle and removes it from lookup by type with no frame in
// between, while the owning object lives on.
TEST(Destroy, ComponentAtOnceLeavesTheObject) {
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  auto& p = o.add<Probe>();
  ks::Ref<Probe> rp = &p;
  engine.scene().destroy_now(p);
  EXPECT_FALSE(rp);
  EXPECT_EQ(o.get<Probe>(), nullptr);
  EXPECT_TRUE(o.alive());
}

// Adds a Probe to its own object from on_disable and on_destroy, as teardown code may.
class AddsOnTeardown : public ks::Component {
 public:
  std::vector<ks::Ref<Probe>>* added = nullptr;  // outlives the component
  // Each teardown call adds exactly one Probe, so the length of the list also tells how many of
  // these calls have run.
  void on_disable() override { added->push_back(&object().add<Probe>()); }
  void on_destroy() override { added->push_back(&object().add<Probe>()); }
};

TEST(Destroy, ComponentsAddedDuringTeardownGoWithTheObject) {
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  // Enough components that an addition would move the object's component list.
  for (int i = 0; i < 16; ++i) o.add<Probe>();
  // Declared after the engine, so it is gone before the engine ends. That works because the
  // component writing to it is destroyed with its object earlier in this test.
  std::vector<ks::Ref<Probe>> added;
  o.add<AddsOnTeardown>().added = &added;
  o.set_active(false);  // on_disable adds one while the object's components are walked
  ASSERT_EQ(added.size(), 1u);
  // Active again, so that the destroy below calls on_disable a second time. The total is then 1
  // from the deactivation, 1 from the second on_disable and 1 from on_destroy, which makes 3.
  o.set_active(true);
  engine.run_frame(0.01f);
  engine.scene().destroy(o);
  engine.run_frame(0.01f);  // on_disable and on_destroy add one each during the teardown
  ASSERT_EQ(added.size(), 3u);
  for (const auto& r : added) EXPECT_FALSE(r) << "a component outlived its object";
  engine.run_frame(0.01f);  // nothing is left that points at the freed object
}

// Leaves a new object with a Spawner of one generation less behind when it goes.
class Spawner : public ks::Component {
 public:
  int generations = 0;
  std::vector<ks::ObjRef>* spawned = nullptr;  // outlives the components
  void on_destroy() override {
    // Zero ends the chain. Without this stop each destroyed object would leave another one, and
    // clearing the scene could never finish.
    if (generations == 0) return;
    ks::GameObject& o = scene().create_object("spawned");
    spawned->push_back(o);
    auto& next = o.add<Spawner>();
    next.generations = generations - 1;
    next.spawned = spawned;
  }
};

// Clearing cannot just walk a list taken at the start, because destroying objects makes new ones.
// A root with generations 4 leaves an object with 3, then 2, 1 and 0, and the last leaves nothing.
// That is 4 objects for each of the 8 roots, 32 in all.
TEST(Destroy, ObjectsCreatedWhileTheSceneIsClearedGoToo) {
  ks::Engine engine;
  std::vector<ks::ObjRef> spawned;
  for (int i = 0; i < 8; ++i) {
    auto& s = engine.scene().create_object("root").add<Spawner>();
    s.generations = 4;
    s.spawned = &spawned;
  }
  engine.run_frame(0.01f);
  engine.scene().clear();
  EXPECT_EQ(spawned.size(), 32u);
  for (const ks::ObjRef& o : spawned) EXPECT_FALSE(o) << "an object outlived its scene";
  EXPECT_TRUE(engine.scene().all_objects().empty());
}

// Destroys the first component of its object at once when it is disabled.
class DestroysFirstOnDisable : public ks::Component {
 public:
  // The first component is the one added first, so a test has to add the intended victim before
  // this component.
  void on_disable() override { scene().destroy_now(*object().components().front()); }
};

// The walk over the components must cope with the list shrinking under it. When the component at
// index 1 removes the one at index 0, the last moves from 2 to 1, and a plain index loop going on
// to 2 would miss it.
TEST(Destroy, DeactivatingReachesEveryComponentWhenOneDestroysAnother) {
  CallLog log;
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  o.add<Probe>();
  o.add<DestroysFirstOnDisable>();
  auto& last = o.add<Probe>();
  last.log = &log;
  last.label = "last";
  o.set_active(false);
  EXPECT_EQ(log.with_prefix("last.on_disable").size(), 1u);
  // One more frame runs the end-of-frame cleanup on an object that lost a component in the middle
  // of the walk.
  engine.run_frame(0.01f);
}

// Destroys the first component of its object, or the first child of its parent, at once
// when it wakes.
class DestroysFirstOnAwake : public ks::Component {
 public:
  bool child = false;
  void awake() override {
    // The child case needs a parent with at least one child, and it spares its own object only if
    // another child comes before it.
    if (child)
      scene().destroy_now(object().parent()->child(0));
    else
      scene().destroy_now(*object().components().front());
  }
};

TEST(Destroy, ActivatingWakesEveryComponentAndChildWhenOneDestroysAnother) {
  CallLog log;
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  // Inactive from the start, so nothing wakes as it is added. The logs, labels and the child flag
  // can then be set after add, and set_active(true) later wakes everything in one walk.
  o.set_active(false);
  o.add<Probe>();
  o.add<DestroysFirstOnAwake>();
  auto& last = o.add<Probe>();
  last.log = &log;
  last.label = "last";
  engine.scene().create_object("c0", &o);
  // The flag is set after add returns, which is in time only because waking waits for the parent
  // to become active.
  engine.scene().create_object("c1", &o).add<DestroysFirstOnAwake>().child = true;
  auto& c2 = engine.scene().create_object("c2", &o).add<Probe>();
  c2.log = &log;
  c2.label = "c2";
  // Two lists shrink during this one call: the second component removes the first, and c1 removes
  // c0. Both `last` and c2 come after the one doing the removing, so a walk that loses its place
  // would skip them or wake them twice.
  o.set_active(true);
  EXPECT_EQ(log.with_prefix("last.awake").size(), 1u);
  EXPECT_EQ(log.with_prefix("c2.awake").size(), 1u);
  engine.run_frame(0.01f);
  // Start comes in a later frame than awake, so this also checks that c2 was still queued for it,
  // once, after its sibling was destroyed.
  EXPECT_EQ(log.with_prefix("c2.start").size(), 1u);
}

// The plain reference to the dead object can still be used within the frame, which lets each of
// these calls see that it is destroyed and throw.
TEST(Destroy, AddingToADestroyedObjectIsAClearError) {
  ks::Engine engine;
  auto& o = engine.scene().create_object("o");
  auto& other = engine.scene().create_object("other");
  engine.scene().destroy_now(o);
  EXPECT_THROW(o.add<Probe>(), ks::HandleError);  // its memory lasts until the frame ends
  EXPECT_THROW(engine.scene().create_object("child", &o), ks::HandleError);
  // The refusal has to come before any link is changed. If other kept o as its parent, reading its
  // position after the frame would go through freed memory.
  EXPECT_THROW(other.set_parent(&o), ks::HandleError);
  EXPECT_EQ(other.parent(), nullptr);
  // Counts other alone: the destroyed object is no longer listed, and the refused create_object
  // has left no half-made child behind.
  EXPECT_EQ(engine.scene().all_objects().size(), 1u);
  engine.run_frame(0.01f);
  EXPECT_EQ(other.position(), ks::Vec3(0));  // still sound after o's memory is gone
}

TEST(Destroy, ParentTakesItsChildren) {
  ks::Engine engine;
  auto& p = engine.scene().create_object("p");
  auto& c = engine.scene().create_object("c", &p);
  ks::ObjRef rc = c;
  engine.scene().destroy_now(p);
  EXPECT_FALSE(rc);
  // An empty top level shows that the child was not moved up to it when its parent went.
  EXPECT_TRUE(engine.scene().roots().empty());
}

// The copy becomes a child of the very object being copied. If the children were read while the
// copy was already attached, it would find itself among them and copy itself again, so the
// original's subtree has to be settled first.
TEST(Instantiate, ACopyPlacedInsideItsOriginalCopiesTheOriginalAsItWas) {
  ks::Engine engine;
  auto& a = engine.scene().create_object("a");
  auto& b = engine.scene().create_object("b", &a);
  engine.scene().create_object("c", &b);
  // Under the original itself, and under one of its children.
  ks::GameObject& under_a = engine.scene().instantiate(a, &a);
  // The second copy adds a child to b after the first copy was taken, so b inside under_a still
  // has c alone, while a and b themselves end with two children each.
  ks::GameObject& under_b = engine.scene().instantiate(b, &b);
  EXPECT_EQ(under_a.child_count(), 1u);
  EXPECT_EQ(under_a.child(0).name(), "b");
  EXPECT_EQ(under_a.child(0).child_count(), 1u) << "b had c only when a was copied";
  EXPECT_EQ(under_b.child_count(), 1u);
  EXPECT_EQ(under_b.child(0).name(), "c");
  EXPECT_EQ(a.child_count(), 2u);
  EXPECT_EQ(b.child_count(), 2u);
}

TEST(Instantiate, CopiesTheSubtreeAndRemapsInnerReferences) {
  ks::Engine engine;
  test::register_probe(engine);
  auto& outside = engine.scene().create_object("outside");
  auto& tmpl = engine.scene().create_object("tmpl");
  auto& inner = engine.scene().create_object("inner", &tmpl);
  inner.set_local_position({1, 2, 3});
  auto& p1 = tmpl.add<Probe>();
  p1.target = inner;  // points inside: remapped
  p1.counter = 7;
  auto& p2 = inner.add<Probe>();
  p2.target = outside;  // points outside: kept
  tmpl.set_tag("key0");

  auto& copy = engine.scene().instantiate(tmpl, {10, 0, 0}, ks::euler_degrees({0, 90, 0}));
  EXPECT_EQ(copy.name(), "tmpl");
  EXPECT_EQ(copy.tag(), "key0");
  ASSERT_EQ(copy.child_count(), 1u);
  auto* cp1 = copy.get<Probe>();
  auto* cp2 = copy.child(0).get<Probe>();
  ASSERT_NE(cp1, nullptr);
  ASSERT_NE(cp2, nullptr);
  // Compares addresses, since the template's child and the copy's child share a name. A reference
  // left on the template would look right by name alone.
  EXPECT_EQ(cp1->target.get(), &copy.child(0));
  EXPECT_EQ(cp2->target.get(), &outside);
  EXPECT_EQ(cp1->counter, 7);
  expect_near(copy.position(), {10, 0, 0});
  // A quarter turn about y takes (x, y, z) to (z, y, -x), so inner's local (1, 2, 3) becomes (3,
  // 2, -1) before the copy's position of 10 along x is added.
  expect_near(copy.child(0).position(), {10 + 3, 2, -1});  // rotated 90 degrees about y

  auto& under = engine.scene().instantiate(tmpl, &outside);
  EXPECT_EQ(under.parent(), &outside);
  // This overload is given no placement, so the template's own local values must carry over, now
  // measured from the new parent.
  expect_near(under.local_position(), tmpl.local_position());
}

TEST(Transform, ReparentingKeepsTheWorldPlacement) {
  ks::Engine engine;
  auto& a = engine.scene().create_object("a");
  a.set_local_position({5, 0, 0});
  a.set_local_rotation(ks::euler_degrees({0, 90, 0}));
  a.set_local_scale({2, 2, 2});
  auto& b = engine.scene().create_object("b");
  b.set_local_position({1, 2, 3});
  b.set_local_rotation(ks::euler_degrees({10, 20, 30}));
  const ks::Vec3 wp = b.position();
  const ks::Quat wr = b.rotation();

  b.set_parent(&a);
  expect_near(b.position(), wp);
  // q and -q are the same rotation, so the dot product may come out as 1 or -1; its absolute value
  // is 1 for either.
  EXPECT_NEAR(std::abs(glm::dot(b.rotation(), wr)), 1.0f, kEps);
  // The parent scales by 2, so the local scale has to become 1 / 2 = 0.5 for the size in the world
  // to stay 1.
  expect_near(b.local_scale(), {0.5f, 0.5f, 0.5f});

  b.set_parent(nullptr);  // to the top level
  expect_near(b.position(), wp);
  expect_near(b.local_position(), wp);
  expect_near(b.local_scale(), {1, 1, 1});
  EXPECT_EQ(engine.scene().roots().size(), 2u);

  // At the top level local and world values agree, so wp is what the local position was before
  // this call and what it must remain. The world placement is allowed to jump.
  b.set_parent(&a, false);  // keep local values instead
  expect_near(b.local_position(), wp);
  // b is now a child of a, so this would close a loop of parents, and a walk up the chain to find
  // a world position would never end.
  EXPECT_THROW(a.set_parent(&b), std::invalid_argument);
}

// The angles themselves need not come back: a turn of 180 about y equals 180 about x together with
// 180 about z. The test therefore turns both sets of angles into rotations and compares those.
TEST(Transform, EulerAnglesRoundTrip) {
  for (ks::Vec3 e : {ks::Vec3(0, 180, 0), ks::Vec3(30, 45, 60), ks::Vec3(0, 0, 90)}) {
    const ks::Vec3 back = ks::to_euler_degrees(ks::euler_degrees(e));
    const ks::Quat a = ks::euler_degrees(e), b = ks::euler_degrees(back);
    EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0f, kEps);
  }
  // 180 degrees about y turns forward (+z) to -z.
  expect_near(ks::euler_degrees({0, 180, 0}) * ks::Vec3(0, 0, 1), {0, 0, -1});
}

TEST(Find, ByTagNamePathAndType) {
  ks::Engine engine;
  auto& root = engine.scene().create_object("Root");
  auto& child = engine.scene().create_object("Child", &root);
  child.set_tag("key_focus");
  child.add<Probe>();
  EXPECT_EQ(engine.scene().find_with_tag("key_focus"), &child);
  // A leading slash makes the name a path from the top level, matched step by step. The bare name
  // on the next line finds an object below the top level too.
  EXPECT_EQ(engine.scene().find("/Root/Child"), &child);
  EXPECT_EQ(engine.scene().find("Child"), &child);
  EXPECT_EQ(engine.scene().find("/Root/Nope"), nullptr);
  EXPECT_EQ(engine.scene().find("/Root"), &root);
  // Of two top-level objects of one name the one made first wins, whatever slot it has.
  auto& spare = engine.scene().create_object("spare");
  auto& first = engine.scene().create_object("Twin");
  // Frees a slot made before the one `first` has. A search in slot order would then meet `second`
  // sooner and return the wrong twin.
  engine.scene().destroy_now(spare);
  auto& second = engine.scene().create_object("Twin");  // in the slot spare left
  EXPECT_EQ(engine.scene().find("/Twin"), &first);
  engine.scene().destroy_now(first);
  EXPECT_EQ(engine.scene().find("/Twin"), &second);
  EXPECT_EQ(engine.scene().find_component<Probe>(), child.get<Probe>());
  EXPECT_EQ(root.get_in_children<Probe>(), child.get<Probe>());
  // Searches by tag and by type pass over inactive objects and give null. Passing true to
  // find_component includes them.
  child.set_active(false);
  EXPECT_EQ(engine.scene().find_with_tag("key_focus"), nullptr);
  EXPECT_EQ(engine.scene().find_component<Probe>(), nullptr);
  EXPECT_NE(engine.scene().find_component<Probe>(true), nullptr);
}

// The first bound is included and the second is not, whichever is larger. From 2 towards -6 the
// draws are 2 down to -5, which are 8 values, and from 10 to 20 they are 10 to 19.
TEST(RandomSource, IntegerDrawsAndTheirReversedBounds) {
  ks::Random r(42);
  std::set<int> seen;
  for (int i = 0; i < 5000; ++i) {
    const int v = r.range(2, -6);
    EXPECT_GE(v, -5);
    EXPECT_LE(v, 2);
    seen.insert(v);
  }
  // With 5000 draws over 8 values a missing one is practically impossible, and the fixed seed
  // makes each run draw the same numbers.
  EXPECT_EQ(seen.size(), 8u);  // -5..2
  for (int i = 0; i < 1000; ++i) {
    const int v = r.range(10, 20);
    EXPECT_GE(v, 10);
    EXPECT_LT(v, 20);
  }
  // Equal bounds leave nothing to draw from under the rule above, so the bound itself is returned.
  EXPECT_EQ(r.range(3, 3), 3);
  ks::Random a(7), b(7);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.range(0, 1000), b.range(0, 1000));
  for (int i = 0; i < 10000; ++i) {
    // Float arguments pick the real-valued overload, where the upper bound may be returned, unlike
    // with integers.
    const float f = r.range(0.5f, 1.5f);
    EXPECT_GE(f, 0.5f);
    EXPECT_LE(f, 1.5f);
  }
  // Both ends of a real draw can come up: the lowest and highest bit patterns map to them.
  EXPECT_EQ(ks::Random::unit_from_bits(0), 0.0f);
  // 24 bits is the precision of a float, so the input 16777215 is held exactly. It must map to 1
  // itself; dividing by 2^24 would stop just below.
  EXPECT_EQ(ks::Random::unit_from_bits((1u << 24) - 1), 1.0f);
  EXPECT_NEAR(glm::length(r.rotation()), 1.0f, 1e-5f);
}

TEST(Colour, HsvConversionIsTheHexconeOneWithoutClamping) {
  // Alpha is left out, so these comparisons say nothing about it.
  auto near = [](ks::Color a, ks::Color b) {
    return std::abs(a.r - b.r) < 1e-5f && std::abs(a.g - b.g) < 1e-5f &&
           std::abs(a.b - b.b) < 1e-5f;
  };
  // Hue runs from 0 to 1 for the full circle, so red is at 0, green at 1/3 and blue at 2/3. With
  // saturation 0 the hue has no effect and all three channels equal the value.
  EXPECT_TRUE(near(ks::hsv_to_rgb(0, 1, 1), {1, 0, 0, 1}));
  EXPECT_TRUE(near(ks::hsv_to_rgb(1.0f / 3, 1, 1), {0, 1, 0, 1}));
  EXPECT_TRUE(near(ks::hsv_to_rgb(2.0f / 3, 1, 0.5f), {0, 0, 0.5f, 1}));
  EXPECT_TRUE(near(ks::hsv_to_rgb(0.5f, 0, 2), {2, 2, 2, 1}));  // value above 1 is kept
  const ks::Vec3 hsv = ks::rgb_to_hsv({0.2f, 0.4f, 0.8f, 1});
  EXPECT_TRUE(near(ks::hsv_to_rgb(hsv.x, hsv.y, hsv.z), {0.2f, 0.4f, 0.8f, 1}));
}

// ---- scene files ----

class SceneFiles : public ::testing::Test {
 protected:
  // config() is static because it is called while the engine member is still being built. Probe is
  // registered before any test loads a scene, since the scene files name component types and an
  // unknown name is an error.
  SceneFiles() : engine(config()) {
    engine.log().echo = false;
    test::register_probe(engine);
  }
  static ks::EngineConfig config() {
    ks::EngineConfig c;
    c.assets_dir = test::test_data_dir();
    return c;
  }
  // Gives an empty text when the load succeeds, so a search for the expected message then fails.
  // Exceptions of other types are not caught and fail the test by themselves.
  std::string load_error(const std::string& name) {
    try {
      engine.load_scene_now(name);
    } catch (const ks::SceneError& e) {
      return e.what();
    }
    return "";
  }
  ks::Engine engine;
};

TEST_F(SceneFiles, LoadsObjectsComponentsReferencesAndTemplates) {
  engine.load_scene_now("small");
  ks::GameObject* cube = engine.scene().find("/World/Cube");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->tag(), "hero");
  EXPECT_EQ(cube->layer(), 3);
  expect_near(cube->position(), {1, 2, 3});
  Probe* p = cube->get<Probe>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->label, "cube");
  // References are resolved by path and reach inactive objects as well, as the next check shows.
  EXPECT_EQ(p->target.get(), engine.scene().find("/World/Hidden"));
  EXPECT_FALSE(engine.scene().find("/World/Hidden")->active_self());
  // A template reference loads the template, which takes no part in the scene.
  Probe* t = engine.scene().find("/World")->get<Probe>();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->target);
  EXPECT_TRUE(t->target->is_template());
  // The loaded template exists as an object, yet a search of the scene by tag must not return it.
  // Only the copy made below takes part in the scene.
  EXPECT_EQ(engine.scene().find_all_with_tag("from_template").size(), 0u);
  auto& copy = engine.scene().instantiate(*t->target, {0, 0, 0}, ks::identity_rotation());
  EXPECT_FALSE(copy.is_template());
  EXPECT_EQ(copy.child(0).get<Probe>()->target.get(), &copy);  // inner reference remapped
}

TEST_F(SceneFiles, ErrorsNameFileObjectAndFieldAndLeaveTheSceneAlone) {
  engine.load_scene_now("small");
  // Taken before the bad loads. An equal count afterwards shows that a failing load neither
  // removed old objects nor left some of its own behind.
  const std::size_t before = engine.scene().all_objects().size();
  struct Case {
    const char* scene;
    const char* expected;
  } cases[] = {
      {"bad_type", "scenes/bad_type.json: /A: unknown component type \"Nope\""},
      {"bad_field", "scenes/bad_field.json: /A/B: Probe.nope: unknown field"},
      {"bad_value", "scenes/bad_value.json: /A: Probe.counter: expected an integer"},
      {"bad_ref", "scenes/bad_ref.json: /A: Probe.target: no object at \"/Missing\""},
      {"bad_json", "scenes/bad_json.json: not valid JSON"},
      {"missing_scene", "scenes/missing_scene.json: cannot open file"},
  };
  for (const Case& c : cases) {
    const std::string err = load_error(c.scene);
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.scene << " gave: " << err;
  }
  EXPECT_EQ(engine.scene_name(), "small");
  EXPECT_EQ(engine.scene().all_objects().size(), before);
  EXPECT_NE(engine.scene().find("/World/Cube"), nullptr);
  // A name with a path in it is refused as a name, so it cannot reach outside the scenes folder.
  EXPECT_NE(load_error("../small").find("bad scene name"), std::string::npos);
}

TEST_F(SceneFiles, TemplatesThatContainThemselvesAreAnError) {
  std::string err;
  try {
    ks::load_template(engine, "loop_a");
  } catch (const ks::SceneError& e) {
    err = e.what();
  }
  // The chain in the message begins and ends with the same template, which shows where the loop
  // closes. If nothing is thrown, err stays empty and the search fails.
  EXPECT_NE(err.find("templates/loop_a.json: a template cannot contain a copy of itself "
                     "(loop_a -> loop_b -> loop_a)"),
            std::string::npos)
      << err;
}

// Hostile scene and template files, made here in a folder of their own: each gives a clear
// error naming the file, never a stack overflow or a hang.
TEST(SceneFilesHostile, DeepLargeOrSpecialFilesAreRefusedNamingTheFile) {
  test::TempDir assets;
  std::filesystem::create_directories(assets / "scenes");
  std::filesystem::create_directories(assets / "templates");
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and complete before anything loads it.
    std::ofstream(assets / name) << text;
  };
  // Each level opens an object and a list, so it counts twice towards the nesting limit of 100.
  // With 45 levels that is 90, plus 2 for the outer object and list and 1 for the leaf, 93 in all.
  // The text is built in a loop, so 20000 levels cost the test no stack.
  auto nested_children = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += R"({"name": "o", "children": [)";
      close += "]}";
    }
    return open + R"({"name": "leaf"})" + close;
  };
  write("scenes/deep.json", R"({"objects": [)" + nested_children(20000) + "]}");
  write("templates/deep.json", R"({"object": )" + nested_children(20000) + "}");
  write("scenes/uses_deep.json", R"({"objects": [{"name": "A", "template": "deep"}]})");
  write("scenes/fine.json", R"({"objects": [)" + nested_children(45) + "]}");
  // 1e400 is well-formed but beyond the range of a double, which ends near 1.8e308, so it is
  // refused while parsing.
  write("scenes/huge_number.json", R"({"objects": [{"name": "A", "position": [1e400, 0, 0]}]})");
  // Spaces between tokens are valid JSON, so only the size can be at fault: 17 * 1048576 =
  // 17825792 spaces and 15 other characters make the 17825807 bytes named in the message.
  write("scenes/too_large.json", R"({"objects": [)" + std::string(17 << 20, ' ') + "]}");
  // Templates placed inside templates, 40 deep: refused before the stack could run out.
  for (int i = 0; i < 40; ++i)
    write("templates/chain" + std::to_string(i) + ".json",
          R"({"object": {"name": "c", "children": [{"name": "n", "template": "chain)" +
              std::to_string(i + 1) + R"("}]}})");
  // The chain ends here, so it is no loop and only its depth is refused. Templates chain0 to
  // chain31 use up the 32 allowed levels, and the error names chain32.
  write("templates/chain40.json", R"({"object": {"name": "end"}})");
  write("scenes/chain.json", R"({"objects": [{"name": "A", "template": "chain0"}]})");
  // Opening a pipe for reading waits until someone writes to it, so the loader has to look at the
  // kind of file before it opens it.
  ASSERT_EQ(::mkfifo((assets / "scenes/fifo.json").c_str(), 0644), 0);

  ks::EngineConfig config;
  config.assets_dir = assets.path();
  ks::Engine engine(config);
  engine.log().echo = false;
  engine.load_scene_now("fine");
  EXPECT_NE(engine.scene().find("leaf"), nullptr) << "45 levels of objects are fine";
  const std::pair<const char*, const char*> cases[] = {
      {"deep", "scenes/deep.json: not valid here: lists and objects nested more than 100"},
      {"uses_deep", "templates/deep.json: not valid here: lists and objects nested more than"},
      {"huge_number", "scenes/huge_number.json: not valid JSON: "},
      {"too_large", "scenes/too_large.json: the file has 17825807 bytes, more than the limit"},
      {"chain", "templates/chain32.json: templates placed inside templates more than 32 deep"},
      {"fifo", "scenes/fifo.json: not a regular file"},
  };
  for (const auto& [scene, expected] : cases) {
    std::string err;
    try {
      engine.load_scene_now(scene);
    } catch (const ks::SceneError& e) {
      err = e.what();
    }
    EXPECT_NE(err.find(expected), std::string::npos) << scene << " gave: " << err;
    // The message has to stay short even for a file of many megabytes, so it cannot quote the
    // contents.
    EXPECT_LT(err.size(), 300u) << scene;
    EXPECT_EQ(engine.scene_name(), "fine");
  }
}

// Templates placing copies of templates ask for more objects than memory holds with a few
// small files: the objects a load would make are counted before they are made, and past
// 100,000 the load is refused naming the scene. The game's own scenes make at most 408.
TEST(SceneFilesHostile, TemplateFanOutIsBoundedNamingTheScene) {
  test::TempDir assets;
  std::filesystem::create_directories(assets / "scenes");
  std::filesystem::create_directories(assets / "templates");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(assets / name) << text;
  };
  // NAME0 .. NAME(files-1), each placing `copies` copies of the next; the last one is a leaf.
  auto fan_out = [&](const std::string& name, int files, int copies) {
    for (int i = 0; i < files; ++i) {
      std::string children;
      for (int c = 0; c < copies; ++c)
        children += std::string(c ? ", " : "") + R"({"name": "c)" + std::to_string(c) +
                    R"(", "template": ")" + name + std::to_string(i + 1) + R"("})";
      write("templates/" + name + std::to_string(i) + ".json",
            R"({"object": {"name": "t", "children": [)" + children + "]}}");
    }
    // The loop above wrote numbers 0 to files - 1, and the last of them places this one, so the
    // chain of names closes without a missing template.
    write("templates/" + name + std::to_string(files) + ".json", R"({"object": {"name": "leaf"}})");
    write("scenes/" + name + ".json",
          R"({"objects": [{"name": "A", "template": ")" + name + R"(0"}]})");
  };
  fan_out("two", 30, 2);   // 2^31 - 1 objects in the copy, as many again in the templates
  fan_out("ten", 6, 10);   // 1,111,111
  fan_out("fine", 4, 10);  // 11,111 in the copy, 12,345 with the templates

  ks::EngineConfig config;
  config.assets_dir = assets.path();
  ks::Engine engine(config);
  engine.log().echo = false;
  engine.load_scene_now("fine");
  // Each level holds ten times the one before: 1 + 10 + 100 + 1,000 + 10,000 = 11,111. The scene's
  // own A is the single object at the top, not an extra one.
  EXPECT_EQ(engine.scene().all_objects().size(), 11111u);
  for (const char* scene : {"two", "ten"}) {
    std::string err;
    try {
      engine.load_scene_now(scene);
    } catch (const ks::SceneError& e) {
      err = e.what();
    }
    // rfind with position 0 matches only at the very start of the text. The template's number is
    // left out of the expected text, so the test does not fix at which level the count passes the
    // limit.
    EXPECT_EQ(err.rfind("scenes/" + std::string(scene) +
                            ".json: would make more than 100000 objects (templates placing "
                            "copies of templates); refused at templates/" +
                            scene,
                        0),
              0u)
        << err;
    EXPECT_EQ(engine.scene_name(), "fine");
  }
  // The binary says the same and exits with an error, instead of running out of memory.
  const test::CommandResult r =
      test::shell(std::string(KS_KEYSWARM_BIN) + " --headless --frames 1 --assets " +
                  assets.path().string() + " --scene two");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("scenes/two.json: would make more than 100000 objects"), std::string::npos)
      << r.out;
}

TEST_F(SceneFiles, SceneChangeReplacesEverythingAtTheEndOfTheFrame) {
  engine.load_scene_now("small");
  ks::ObjRef cube = engine.scene().find("/World/Cube");
  // A component that owns a texture, so the texture can be freed only when the component itself is
  // destroyed with the scene.
  struct Holder : ks::Component {
    ks::TexturePtr texture;
  };
  class Loader : public ks::Component {
   public:
    void update() override {
      // Routines still waiting (a component's, and one of no component), an object made at
      // run time and the textures they hold go with the scene too.
      auto forever = []([[maybe_unused]] ks::TexturePtr held) -> ks::Routine {
        // This never finishes by itself, so the texture is released only if the waiting routine is
        // destroyed. It is passed as a parameter because parameters are kept in the coroutine's
        // own state, while captures would die with the lambda when update returns.
        for (;;) co_await ks::wait_end_of_frame();
      };
      start_routine(forever(engine().textures().make(2, 2)));
      engine().scheduler().start(forever(engine().textures().make(2, 2)), nullptr);
      scene().create_object("Made").add<Holder>().texture = engine().textures().make(2, 2);
      // This only asks for the change. The current scene plays the frame to its end, so the object
      // running this code is not destroyed under it.
      engine().load_scene("other");
    }
  };
  engine.scene().find("/World")->add<Loader>();
  engine.run_frame(0.016f);
  // One load for small and one for other.
  EXPECT_EQ(engine.scene_loads(), 2u);
  EXPECT_EQ(engine.left_by_last_scene(), ks::Engine::LiveCounts{}) << "nothing outlives a scene";
  // What lives is what the scene file makes, as in an engine that loaded it first.
  ks::Engine fresh(config());
  test::register_probe(fresh);
  fresh.load_scene_now("other");
  EXPECT_EQ(engine.live_counts(), fresh.live_counts());
  EXPECT_EQ(engine.live_counts().routines, 0u);
  EXPECT_EQ(engine.scene_name(), "other");
  EXPECT_FALSE(cube);
  EXPECT_EQ(engine.scene().find("/World"), nullptr);
  EXPECT_NE(engine.scene().find("/Other"), nullptr);
}

TEST_F(SceneFiles, ATextureKeptPastItsSceneIsFoundAtTheSceneChange) {
  engine.load_scene_now("small");
  // Its update runs just once, since the scene change it asks for removes it at the end of the
  // same frame.
  class Keeper : public ks::Component {
   public:
    void update() override {
      // Kept by something that outlives the scene: the asset cache.
      engine().assets().put("kept", engine().textures().make(4, 4));
      engine().load_scene("other");
    }
  };
  engine.scene().find("/World")->add<Keeper>();
  engine.run_frame(0.016f);
  EXPECT_EQ(engine.scene_name(), "other");
  // The single 1 is the texture still held by the asset cache. The other counts are zero, so
  // everything else from the old scene is gone.
  EXPECT_EQ(engine.left_by_last_scene(), (ks::Engine::LiveCounts{0, 0, 0, 1, 0}));
}

TEST(SceneChange, AMissingOrBadSceneFileIsLoggedAndTheCurrentSceneGoesOn) {
  struct Case {
    const char* scene;
    const char* expected;
  } cases[] = {
      {"missing_scene", "scenes/missing_scene.json: cannot open file"},
      {"bad_value", "scenes/bad_value.json: /A: Probe.counter: expected an integer"},
      {"../small", "bad scene name"},
  };
  // With errors rethrown (tests, headless runs) and without (the windowed game) alike.
  for (const bool rethrow : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.scene) + (rethrow ? " rethrown" : " windowed"));
      ks::EngineConfig config;
      config.assets_dir = test::test_data_dir();
      config.rethrow_errors = rethrow;
      ks::Engine engine(config);
      engine.log().echo = false;
      test::register_probe(engine);
      engine.load_scene_now("small");
      ks::ObjRef cube = engine.scene().find("/World/Cube");
      // Unlike load_scene_now, which throws to its caller, this only stores the request. The file
      // is read during run_frame, which must log the failure and return normally.
      engine.load_scene(c.scene);
      ASSERT_NO_THROW(engine.run_frame(0.016f));
      EXPECT_EQ(engine.scene_name(), "small");
      EXPECT_TRUE(cube);
      // The failed request has to be dropped, or each later frame would try the same file again.
      EXPECT_FALSE(engine.pending_scene());
      ASSERT_FALSE(engine.log().lines().empty());
      const ks::Log::Line& line = engine.log().lines().back();
      EXPECT_EQ(line.level, ks::Log::Level::error);
      // The line must begin with this text, naming both the scene refused and the one still
      // playing. The cause may stand anywhere after it.
      EXPECT_EQ(line.text.rfind(
                    "scene \"" + std::string(c.scene) + "\" not loaded, \"small\" goes on: ", 0),
                0u)
          << line.text;
      EXPECT_NE(line.text.find(c.expected), std::string::npos) << line.text;
      // The scene plays on and a later good change still works.
      engine.run_frame(0.016f);
      engine.load_scene("other");
      engine.run_frame(0.016f);
      EXPECT_EQ(engine.scene_name(), "other");
    }
}

TEST_F(SceneFiles, DumpListsObjectsComponentsAndFields) {
  engine.load_scene_now("small");
  engine.run_frame(0.016f);
  const ks::Json d = ks::dump_scene(engine);
  EXPECT_EQ(d["scene"], "small");
  const ks::Json* cube = nullptr;
  for (const auto& o : d["objects"])
    if (o["path"] == "/World/Cube") cube = &o;
  // The pointer refers into d, so d has to outlive it. It stays null if no object has the path,
  // and the assertion stops the test before it is used.
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ((*cube)["tag"], "hero");
  EXPECT_EQ((*cube)["layer"], 3);
  EXPECT_EQ((*cube)["position"], ks::Json::array({1.0, 2.0, 3.0}));
  const auto& comp = (*cube)["components"][0];
  EXPECT_EQ(comp["type"], "Probe");
  EXPECT_EQ(comp["enabled"], true);
  EXPECT_EQ(comp["fields"]["label"], "cube");
  // A reference to an object is dumped as the path of its target, the same form in which find
  // looks it up.
  EXPECT_EQ(comp["fields"]["target"], "/World/Hidden");
}

}  // namespace

namespace {

// The revision of an object has to cover its whole chain of parents, so code that keeps something
// computed from c's world placement needs to compare only c's own number.
TEST(Transform, RevisionChangesWhenAnyParentMovesOrTheChainChanges) {
  ks::Engine engine;
  auto& g = engine.scene().create_object("g");
  auto& p = engine.scene().create_object("p", &g);
  auto& c = engine.scene().create_object("c", &p);
  g.set_local_position({1, 0, 0});
  std::uint64_t r = c.transform_revision();
  // With false the local values are kept, so p and c lose g's offset and move from x = 1 to x = 0.
  p.set_parent(nullptr, false);  // c's world placement changes without c itself moving
  EXPECT_NE(c.transform_revision(), r);
  r = c.transform_revision();
  g.set_local_position({2, 0, 0});  // no longer c's ancestor
  // Equality matters as much as the changes above: a former ancestor that moves must not make c
  // look moved.
  EXPECT_EQ(c.transform_revision(), r);
  p.set_local_rotation(ks::euler_degrees({0, 90, 0}));
  EXPECT_NE(c.transform_revision(), r);
}

}  // namespace

namespace {

TEST(SceneFilesInstances, ATemplatePlacedInASceneIsAnOrdinaryCopy) {
  ks::EngineConfig c;
  c.assets_dir = test::test_data_dir();
  ks::Engine engine(c);
  test::register_probe(engine);
  engine.load_scene_now("instances");
  ks::GameObject* placed = engine.scene().find("/Placed");
  ASSERT_NE(placed, nullptr);
  EXPECT_FALSE(placed->is_template());
  EXPECT_EQ(placed->tag(), "from_template");
  // Exact comparison works because small whole numbers have no rounding error in a float.
  EXPECT_EQ(placed->position(), ks::Vec3(5, 0, 0));
  ks::GameObject* part = engine.scene().find("/Placed/Part");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->get<Probe>()->target.get(), placed);  // the template's own reference, remapped
  // This reference points from the scene's component to an object the template brought in, so it
  // can be resolved only once the copy's children exist.
  EXPECT_EQ(placed->get<Probe>()->target.get(), part);  // the scene's added component
  EXPECT_NE(engine.scene().find("/Placed/Extra"), nullptr);
}

}  // namespace
