/*
 * Keeps a tree of game objects with their components, calls the components' lifecycle and
 * per-frame methods, and backs the handles that refer to both. A new component goes through attach
 * into a slot and into creation-ordered lists; run_starts then makes it eligible for the three
 * update phases, which walk those lists. Destruction has two steps: the destroy functions run the
 * callbacks, bump the slot's revision and move the memory to a graveyard, and free_destroyed later
 * purges the lists and releases it. Two scene-wide counters, for transforms and for structure, let
 * others notice changes by comparing numbers.
 */
#include "engine/scene.h"

#include <algorithm>

#include "engine/engine.h"

namespace ks {

// ---- handles ----------------------------------------------------------------------------

ObjRef::ObjRef(GameObject* object) {
  // A destroyed object must give an empty handle: its slot may already hold a newer object, and
  // reading the slot's current revision would make the handle point at that one.
  if (object == nullptr || !object->alive()) return;
  scene_ = &object->scene();
  index_ = object->slot_;
  revision_ = scene_->object_revision(index_);
}

// A null scene_ means the handle was never bound; otherwise it was bound once and its target has
// gone since.
void ObjRef::fail() const {
  throw HandleError(scene_ == nullptr ? "empty object reference used"
                                      : "reference to a destroyed object used (slot " +
                                            std::to_string(index_) + ")");
}

ComponentRef::ComponentRef(Component* c) {
  if (c == nullptr || !c->alive()) return;
  scene_ = &c->scene();
  index_ = c->slot_;
  revision_ = scene_->component_revision(index_);
}

void ComponentRef::fail(const char* type) const {
  throw HandleError(std::string(scene_ == nullptr ? "empty" : "destroyed") +
                    " component reference used (" + type + ")");
}

// ---- component --------------------------------------------------------------------------

Engine& Component::engine() const {
  return object_->engine();
}
Scene& Component::scene() const {
  return object_->scene();
}

const std::string& Component::type_name() const {
  static const std::string unnamed = "(unregistered component)";
  return type_ != nullptr ? type_->name : unnamed;
}

bool Component::active_and_enabled() const {
  return alive_ && enabled_ && object_->active_in_hierarchy();
}

// On an inactive object only the flag changes; awake_tree calls on_enable later, when the object
// becomes active. enable_called_ pairs the two callbacks and is updated before each call, so a
// nested set_enabled cannot repeat the callback in progress. Exceptions from the callbacks reach
// the caller here, unlike in enable_component.
void Component::set_enabled(bool on) {
  if (enabled_ == on || !alive_) return;
  enabled_ = on;
  if (!object_->active_in_hierarchy() || object_->is_template()) return;
  if (on) {
    // A component that is not awake yet gets no on_enable here, since enable_component has to run
    // awake first.
    if (awoken_ && !enable_called_) {
      enable_called_ = true;
      on_enable();
    }
  } else if (enable_called_) {
    enable_called_ = false;
    on_disable();
  }
}

RoutineRef Component::start_routine(Routine routine) {
  if (!alive_ || !object_->active_in_hierarchy()) {
    engine().log().warning("routine not started: " + object_->path() + " is inactive");
    return {};
  }
  return engine().scheduler().start(std::move(routine), this);
}

void Component::stop_routine(const RoutineRef& r) {
  engine().scheduler().stop(r.id());
}
void Component::stop_all_routines() {
  engine().scheduler().stop_owned_by(this);
}

// ---- game object ------------------------------------------------------------------------

Engine& GameObject::engine() const {
  return scene_->engine();
}

void GameObject::set_layer(int layer) {
  if (layer < 0 || layer > 31) throw std::out_of_range("layer must be 0..31");
  layer_ = layer;
}

std::string GameObject::path() const {
  std::string p;
  for (const GameObject* o = this; o != nullptr; o = o->parent_) p = "/" + o->name_ + p;
  return p;
}

// Walks up to the top level on each call, so the cost grows with depth, and one parent switched
// off makes everything below it inactive.
bool GameObject::active_in_hierarchy() const {
  if (is_template_ || !alive_) return false;
  for (const GameObject* o = this; o != nullptr; o = o->parent_)
    if (!o->active_self_) return false;
  return true;
}

void GameObject::active_self_raw(bool on) {
  active_self_ = on;
  scene_->bump_structure_revision();
}

void GameObject::set_active(bool on) {
  if (active_self_ == on) return;
  // The effective state has to be read before the flag changes. Under an inactive parent it is
  // false both before and after, so on_activation_changed makes no lifecycle calls.
  const bool was = active_in_hierarchy();
  active_self_ = on;
  scene_->bump_structure_revision();
  scene_->on_activation_changed(*this, was);
}

void GameObject::mark_transform_changed() {
  // Bump first, then stamp: with the counter at 7 this object gets 8, a number no earlier change
  // can carry. Children need no stamp of their own, because transform_revision looks up the parent
  // chain.
  scene_->bump_transform_revision();
  own_transform_revision_ = scene_->global_transform_revision();
}

std::uint64_t GameObject::transform_revision() const {
  // Each change is stamped with the scene's ever-growing counter, so the newest stamp along
  // the parent chain changes whenever this object's world placement may have changed,
  // re-parenting included.
  std::uint64_t r = 0;
  for (const GameObject* o = this; o != nullptr; o = o->parent_)
    r = std::max(r, o->own_transform_revision_);
  return r;
}

void GameObject::set_local_position(Vec3 p) {
  local_position_ = p;
  mark_transform_changed();
}
void GameObject::set_local_rotation(Quat q) {
  local_rotation_ = glm::normalize(q);
  mark_transform_changed();
}
void GameObject::set_local_scale(Vec3 s) {
  local_scale_ = s;
  mark_transform_changed();
}

Mat4 GameObject::local_to_world() const {
  // Read from right to left: a point is scaled, then rotated, then moved, and after that taken
  // through the parent's matrix.
  Mat4 m = glm::translate(Mat4(1), local_position_) * glm::mat4_cast(local_rotation_) *
           glm::scale(Mat4(1), local_scale_);
  return parent_ != nullptr ? parent_->local_to_world() * m : m;
}

Vec3 GameObject::position() const {
  // The object's own rotation and scale do not move its origin, so only the parent's matrix
  // applies.
  return parent_ != nullptr ? Vec3(parent_->local_to_world() * Vec4(local_position_, 1))
                            : local_position_;
}

Quat GameObject::rotation() const {
  return parent_ != nullptr ? glm::normalize(parent_->rotation() * local_rotation_)
                            : local_rotation_;
}

void GameObject::set_position(Vec3 p) {
  set_local_position(parent_ != nullptr ? Vec3(parent_->world_to_local() * Vec4(p, 1)) : p);
}

void GameObject::set_rotation(Quat q) {
  set_local_rotation(parent_ != nullptr ? glm::inverse(parent_->rotation()) * q : q);
}

void GameObject::rotate_local(Vec3 axis, float degrees) {
  // Multiplying on the right turns about the object's own axes; on the left it would turn about
  // the parent's. The axis needs a non-zero length, as normalizing divides by it.
  set_local_rotation(local_rotation_ * glm::angleAxis(glm::radians(degrees), glm::normalize(axis)));
}

GameObject& GameObject::child(std::size_t i) const {
  if (i >= children_.size()) throw std::out_of_range(path() + " has no child " + std::to_string(i));
  return *children_[i];
}

GameObject* GameObject::find_child(std::string_view name) const {
  for (GameObject* c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

// Changes only the links. Callers bump the structure revision themselves, and set_parent also
// stamps the transform.
void GameObject::detach_from_parent() {
  if (parent_ == nullptr) return;
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  parent_ = nullptr;
}

// Throws before anything is changed when the new parent is destroyed or lies in this object's own
// subtree. Activation callbacks run last, once links, placement and revisions agree, so they see
// the finished move.
void GameObject::set_parent(GameObject* parent, bool keep_world) {
  if (parent == parent_) return;
  if (parent != nullptr && !parent->alive_)
    throw HandleError("cannot parent " + path() + " under destroyed object " + parent->name_);
  // Going up from the new parent meets this object exactly when the move would close a loop, and
  // the upward walks in path or active_in_hierarchy would then not end.
  for (GameObject* p = parent; p != nullptr; p = p->parent_)
    if (p == this) throw std::invalid_argument("cannot parent " + path() + " under itself");
  const bool was_active = active_in_hierarchy();
  const Vec3 wp = position();
  const Quat wr = rotation();
  // The lengths of the matrix's first three columns serve as the parent's scale. With a parent
  // scale of 2 and a local scale of 3 this gives 6; under a new parent of scale 4 the local scale
  // below becomes 6 / 4 = 1.5.
  const Vec3 ws =
      local_scale_ * (parent_ != nullptr ? Vec3(glm::length(Vec3(parent_->local_to_world()[0])),
                                                glm::length(Vec3(parent_->local_to_world()[1])),
                                                glm::length(Vec3(parent_->local_to_world()[2])))
                                         : Vec3(1));
  detach_from_parent();
  parent_ = parent;
  if (parent != nullptr) parent->children_.push_back(this);
  scene_->bump_structure_revision();
  if (keep_world) {
    Vec3 ps(1);
    if (parent != nullptr) {
      const Mat4 m = parent->local_to_world();
      ps = Vec3(glm::length(Vec3(m[0])), glm::length(Vec3(m[1])), glm::length(Vec3(m[2])));
    }
    local_scale_ = ws / ps;
    // Both setters convert through parent_, so they have to follow the re-linking; the world
    // values they receive were read before it.
    set_position(wp);
    set_rotation(wr);
  }
  // Needed without keep_world too: the local values stay the same then, but the world placement
  // may differ under the new parent.
  mark_transform_changed();
  if (was_active != active_in_hierarchy()) scene_->on_activation_changed(*this, was_active);
}

Component& GameObject::add(const TypeInfo& type) {
  return scene_->attach(*this, type.make(), &type);
}

// ---- type info --------------------------------------------------------------------------

TypeInfo::TypeInfo() = default;
// These members are defined here because scene.h only declares FieldInfo and MethodInfo, and
// destroying or moving vectors of them needs the complete types.
TypeInfo::~TypeInfo() = default;
TypeInfo::TypeInfo(TypeInfo&&) noexcept = default;
TypeInfo& TypeInfo::operator=(TypeInfo&&) noexcept = default;

const FieldInfo* TypeInfo::field(std::string_view n) const {
  for (const FieldInfo& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const MethodInfo* TypeInfo::method(std::string_view n) const {
  for (const MethodInfo& m : methods)
    if (m.name == n) return &m;
  return nullptr;
}

// ---- scene ------------------------------------------------------------------------------

Scene::Scene(Engine& engine) : engine_(engine) {}
Scene::~Scene() {
  // Runs while all members still exist, so an on_destroy can still use the scene.
  clear();
}

// Reuses the most recently freed slot before adding one. Its revision was bumped at destruction,
// so old handles do not match the new object. Objects live on the heap, so growth of objects_ does
// not move them.
GameObject& Scene::create_object(std::string name, GameObject* parent) {
  // A destroyed parent's memory lasts only until the end of the frame.
  if (parent != nullptr && !parent->alive_)
    throw HandleError("cannot create " + name + " under destroyed object " + parent->name_);
  std::uint32_t index;
  if (!free_objects_.empty()) {
    index = free_objects_.back();
    free_objects_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(objects_.size());
    objects_.emplace_back();
  }
  auto obj = std::unique_ptr<GameObject>(new GameObject());
  GameObject& o = *obj;
  o.scene_ = this;
  o.slot_ = index;
  // Objects and components draw from the same counter, so the numbers rise with creation but have
  // gaps within either kind.
  o.serial_ = next_order_++;
  o.name_ = std::move(name);
  objects_[index].object = std::move(obj);
  ++structure_revision_;
  if (parent != nullptr) {
    o.parent_ = parent;
    // A child created under a template is a template as well, which keeps it out of searches and
    // updates.
    o.is_template_ = parent->is_template_;
    parent->children_.push_back(&o);
  }
  return o;
}

// Takes ownership of the component and links it before any callback, so awake can already use
// object() and scene(). With run_lifecycle false nothing is called; copy_tree relies on this to
// fill in settings before awake.
Component& Scene::attach(GameObject& object, std::unique_ptr<Component> c, const TypeInfo* type,
                         bool run_lifecycle) {
  // The object's memory lasts only until the end of the frame: a component left on it
  // would be called after that.
  if (!object.alive_)
    throw HandleError("cannot add " + (type != nullptr ? type->name : std::string("a component")) +
                      " to destroyed object " + object.name_);
  std::uint32_t index;
  if (!free_components_.empty()) {
    index = free_components_.back();
    free_components_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(components_.size());
    components_.emplace_back();
  }
  Component& comp = *c;
  comp.object_ = &object;
  comp.type_ = type;
  comp.slot_ = index;
  comp.order_ = next_order_++;
  components_[index].component = std::move(c);
  object.components_.push_back(&comp);
  ++structure_revision_;
  order_.push_back(&comp);
  // Bit p of the mask selects list p: a mask of 5 puts the component into lists 0 and 2, for
  // fixed_update and late_update. Without a type the overrides are unknown, so it joins all three.
  const unsigned phases = type != nullptr ? type->phases : TypeInfo::all_phases;
  for (int p = 0; p < 3; ++p)
    if ((phases >> p) & 1u) phase_order_[p].push_back(&comp);
  unstarted_.push_back(&comp);
  if (run_lifecycle && object.active_in_hierarchy()) {
    comp.awoken_ = true;
    try {
      comp.awake();
      // Checked again after awake, which may have disabled or destroyed this component, or toggled
      // it so that on_enable has already run.
      if (comp.enabled_ && comp.alive_ && !comp.enable_called_) {
        comp.enable_called_ = true;
        comp.on_enable();
      }
    } catch (...) {
      engine_.report_error(comp.type_name() + ".awake on " + object.path(),
                           std::current_exception());
    }
  }
  return comp;
}

void Scene::mark_template(GameObject& root) {
  root.is_template_ = true;
  ++structure_revision_;
  for (GameObject* c : root.children_) mark_template(*c);
}

// Calling this repeatedly does no harm: awake runs once in a component's life and on_enable once
// per activation. A disabled component still gets awake, but no on_enable until it is enabled.
void Scene::enable_component(Component& c) {
  if (!c.alive_) return;
  try {
    if (!c.awoken_) {
      c.awoken_ = true;
      c.awake();
    }
    if (c.alive_ && c.enabled_ && !c.enable_called_) {
      c.enable_called_ = true;
      c.on_enable();
    }
  } catch (...) {
    engine_.report_error(c.type_name() + ".on_enable on " + c.object_->path(),
                         std::current_exception());
  }
}

void Scene::disable_component(Component& c) {
  // Goes by the outstanding on_enable rather than by enabled_, so a component that never had
  // on_enable gets no on_disable.
  if (!c.enable_called_) return;
  c.enable_called_ = false;
  try {
    c.on_disable();
  } catch (...) {
    engine_.report_error(c.type_name() + ".on_disable on " + c.object_->path(),
                         std::current_exception());
  }
}

void Scene::awake_tree(GameObject& o) {
  // Tested again at each level: it skips children that are switched off themselves, and whole
  // subtrees that an awake further up has just deactivated.
  if (!o.active_in_hierarchy()) return;
  // Over copies: an awake may destroy a component or child at once (it leaves the list;
  // its memory stays until the frame ends) or add one (attach wakes it itself).
  const std::vector<Component*> comps = o.components_;
  for (Component* c : comps) enable_component(*c);
  const std::vector<GameObject*> children = o.children_;
  for (GameObject* ch : children) awake_tree(*ch);
}

// Expects the flag or the parent link to be changed already, with was_active read before that. The
// walk down also enters children that were inactive before; disable_component does nothing for
// those.
void Scene::on_activation_changed(GameObject& object, bool was_active) {
  const bool now_active = object.active_in_hierarchy();
  if (was_active == now_active) return;
  if (now_active) {
    awake_tree(object);
    return;
  }
  // Deactivated: on_disable for every enabled component below, and their routines end
  // (a routine never runs on an inactive object).
  std::vector<GameObject*> stack{&object};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    // Over a copy: an on_disable may add a component to this object (it is not awake, the
    // object being inactive) or destroy one at once (its memory stays until the frame ends).
    const std::vector<Component*> comps = o->components_;
    for (Component* c : comps) {
      if (!c->alive_) continue;
      engine_.scheduler().stop_owned_by(c);
      disable_component(*c);
    }
    for (GameObject* ch : o->children_) stack.push_back(ch);
  }
}

GameObject& Scene::copy_tree(const GameObject& src, GameObject* parent,
                             std::vector<std::pair<const GameObject*, GameObject*>>& map,
                             std::vector<std::pair<const Component*, Component*>>& cmap) {
  GameObject& o = create_object(src.name_, parent);
  // create_object took this flag from the parent; a copy counts as an ordinary object.
  o.is_template_ = false;
  o.tag_ = src.tag_;
  o.layer_ = src.layer_;
  o.active_self_ = src.active_self_;
  o.local_position_ = src.local_position_;
  o.local_rotation_ = src.local_rotation_;
  o.local_scale_ = src.local_scale_;
  map.emplace_back(&src, &o);
  for (const Component* c : src.components_) {
    if (!c->alive_) continue;
    if (c->type_ == nullptr)
      throw std::logic_error("cannot copy " + src.path() + ": it has an unregistered component");
    std::unique_ptr<Component> copy = c->type_->make();
    // Set before attach and without callbacks, so the later wake-up sees the original's enabled
    // flag.
    copy->enabled_ = c->enabled_;
    Component& added = attach(o, std::move(copy), c->type_, false);
    cmap.emplace_back(c, &added);
  }
  // The copy's root is new among the original's children when the copy is placed under
  // the original (or under one of its objects): it is not part of what is copied.
  const GameObject* copy_root = map.front().second;
  for (const GameObject* ch : src.children_)
    if (ch->alive_ && ch != copy_root) copy_tree(*ch, &o, map, cmap);
  return o;
}

// Runs no awake or on_enable, so the caller has to wake the tree. Only fields with the setting
// role are copied; the others keep what the type's make function gave them.
GameObject& Scene::instantiate_unawakened(const GameObject& original, GameObject* parent) {
  RemapContext ctx;
  GameObject& root = copy_tree(original, parent, ctx.objects, ctx.components);
  // Settings are copied once every copy exists, so references into the subtree remap.
  for (auto& [src, dst] : ctx.components)
    for (const FieldInfo& f : src->type()->fields)
      if (f.role == FieldRole::setting) f.copy(*dst, *src, ctx);
  // copy_tree writes the transform fields directly, so the copies are stamped here.
  mark_transform_changed_tree(root);
  return root;
}

GameObject& Scene::instantiate(const GameObject& original, GameObject* parent) {
  GameObject& root = instantiate_unawakened(original, parent);
  if (root.active_in_hierarchy()) awake_tree(root);
  return root;
}

GameObject& Scene::instantiate(const GameObject& original, Vec3 position, Quat rotation) {
  GameObject& root = instantiate_unawakened(original, nullptr);
  // Written before awake_tree, so an awake already sees the final placement. The copy has no
  // parent, so local and world values are the same.
  root.local_position_ = position;
  root.local_rotation_ = glm::normalize(rotation);
  root.mark_transform_changed();
  if (root.active_in_hierarchy()) awake_tree(root);
  return root;
}

void Scene::mark_transform_changed_tree(GameObject& o) {
  o.mark_transform_changed();
  for (GameObject* c : o.children_) mark_transform_changed_tree(*c);
}

// Queues a handle, not a pointer: if the target is destroyed earlier, or queued twice, the handle
// reads as empty when its turn comes. At game time 10 a delay of 2.5 is due at 12.5; a zero or
// negative delay is stored as 0.
void Scene::destroy(GameObject& object, float delay) {
  if (!object.alive_) return;
  pending_.push_back({ObjRef(&object), {}, delay > 0 ? engine_.game_time() + delay : 0});
}

void Scene::destroy(Component& component, float delay) {
  if (!component.alive_) return;
  pending_.push_back({{}, ComponentRef(&component), delay > 0 ? engine_.game_time() + delay : 0});
}

// Handles still resolve during on_disable and on_destroy, as the revision changes only afterwards.
// The caller must take the component out of its object's list.
void Scene::destroy_component_slot(Component& c) {
  if (!c.alive_) return;
  engine_.scheduler().stop_owned_by(&c);
  if (c.object_->active_in_hierarchy() || c.enable_called_) disable_component(c);
  try {
    // A component that was never awake gets no on_destroy, so awake and on_destroy stay paired.
    if (c.awoken_) c.on_destroy();
  } catch (...) {
    engine_.report_error(c.type_name() + ".on_destroy on " + c.object_->path(),
                         std::current_exception());
  }
  c.alive_ = false;
  engine_.scheduler().stop_owned_by(&c);  // routines started by on_destroy end too
  // Looked up only after on_destroy, which may attach components and so reallocate components_.
  ComponentSlot& slot = components_[c.slot_];
  ++slot.revision;
  graveyard_components_.push_back(std::move(slot.component));
  free_components_.push_back(c.slot_);
  // order_, the phase lists and unstarted_ still hold the raw pointer. Passes skip it by alive_
  // until free_destroyed erases it.
  order_dirty_ = true;
  ++structure_revision_;
}

void Scene::destroy_now(Component& component) {
  if (!component.alive_) return;
  destroy_component_slot(component);
  auto& list = component.object_->components_;
  list.erase(std::remove(list.begin(), list.end(), &component), list.end());
}

void Scene::destroy_object_tree(GameObject& o) {
  if (!o.alive_) return;
  // Children first, so a parent's on_destroy still sees a consistent self.
  while (!o.children_.empty()) {
    GameObject* ch = o.children_.back();
    destroy_object_tree(*ch);
  }
  // By index: an on_destroy may add a component to this object (it goes too) or destroy a
  // sibling at once (it leaves the list, which only moves the ones after it).
  for (std::size_t i = 0; i < o.components_.size(); ++i) destroy_component_slot(*o.components_[i]);
  o.components_.clear();
  o.detach_from_parent();
  o.alive_ = false;
  // Looked up after the callbacks for the same reason as a component's slot: they may create
  // objects and reallocate objects_.
  ObjectSlot& slot = objects_[o.slot_];
  ++slot.revision;
  graveyard_objects_.push_back(std::move(slot.object));
  free_objects_.push_back(o.slot_);
  bump_transform_revision();
  ++structure_revision_;
}

void Scene::destroy_now(GameObject& object) {
  destroy_object_tree(object);
}

void Scene::run_deferred_destroys(double game_time) {
  // Destroys requested by on_destroy calls below are handled in the same pass.
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    // A copy, because a destroy request made during the calls below can reallocate pending_.
    Pending p = pending_[i];
    // An entry due at 12.5 stays queued at 12.4 and runs at 12.5; one with 0 runs in the next pass
    // whatever the time.
    if (p.due > 0 && p.due > game_time) continue;
    pending_[i].due = -1;  // done
    if (GameObject* o = p.object.get()) destroy_now(*o);
    if (Component* c = p.component.get()) destroy_now(*c);
  }
  pending_.erase(
      std::remove_if(pending_.begin(), pending_.end(), [](const Pending& p) { return p.due < 0; }),
      pending_.end());
}

// Must not run while code of a destroyed component is still on the call stack. The lists are
// purged first, since the test reads alive_ from memory that the last two lines release.
void Scene::free_destroyed() {
  if (order_dirty_) {
    const auto dead = [](const Component* c) { return !c->alive_; };
    order_.erase(std::remove_if(order_.begin(), order_.end(), dead), order_.end());
    for (auto& list : phase_order_)
      list.erase(std::remove_if(list.begin(), list.end(), dead), list.end());
    unstarted_.erase(std::remove_if(unstarted_.begin(), unstarted_.end(), dead), unstarted_.end());
    order_dirty_ = false;
  }
  graveyard_components_.clear();
  graveyard_objects_.clear();
}

template <class Fn>
void Scene::each_component(const std::vector<Component*>& list, Fn&& fn) {
  // Components added during the pass are not visited; destroyed ones are skipped. By index:
  // the list may grow during the pass.
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    if (!c->alive_ || c->object_->is_template_) continue;
    fn(*c);
  }
}

// If one start creates a component, round one starts the first, round two the new one, and round
// three finds nothing and stops. The limit of 64 ends a chain of starts that keeps creating more;
// the rest wait for the next call.
void Scene::run_starts() {
  // Starts may create components that must start this frame too: loop until none is new.
  for (int round = 0; round < 64; ++round) {
    bool any = false;
    each_component(unstarted_, [&](Component& c) {
      // Disabled or inactive components stay in unstarted_ and are tried again on later calls.
      if (c.started_ || !c.awoken_ || !c.active_and_enabled()) return;
      // Set before the call, so a start that throws is reported once and not repeated.
      c.started_ = true;
      any = true;
      try {
        c.start();
      } catch (...) {
        engine_.report_error(c.type_name() + ".start on " + c.object_->path(),
                             std::current_exception());
      }
    });
    if (!any) break;
  }
  // The started ones leave the list (the dead ones too: their memory goes at the frame's end).
  unstarted_.erase(std::remove_if(unstarted_.begin(), unstarted_.end(),
                                  [](const Component* c) { return c->started_ || !c->alive_; }),
                   unstarted_.end());
}

// The state is tested at each visit, so a component disabled by an earlier one is skipped in the
// same pass. An exception is reported under the label, and the pass goes on with the next
// component.
template <class Fn>
void Scene::run_phase(int phase, const char* label, Fn&& call) {
  each_component(phase_order_[phase], [&](Component& c) {
    if (!c.started_ || !c.active_and_enabled()) return;
    try {
      call(c);
    } catch (...) {
      engine_.report_error(c.type_name() + "." + label + " on " + c.object_->path(),
                           std::current_exception());
    }
  });
}

void Scene::run_fixed_updates() {
  // The index has to match the bit position in TypeInfo::Phase, since attach fills the lists by
  // that bit.
  run_phase(0, "fixed_update", [](Component& c) { c.fixed_update(); });
}
void Scene::run_updates() {
  run_phase(1, "update", [](Component& c) { c.update(); });
}
void Scene::run_late_updates() {
  run_phase(2, "late_update", [](Component& c) { c.late_update(); });
}

GameObject* Scene::find_with_tag(std::string_view tag) const {
  for (GameObject* o : all_objects())
    if (o->tag_ == tag && o->active_in_hierarchy()) return o;
  return nullptr;
}

std::vector<GameObject*> Scene::find_all_with_tag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (GameObject* o : all_objects())
    if (o->tag_ == tag && o->active_in_hierarchy()) out.push_back(o);
  return out;
}

// For "/A/B" the first round takes "A" from positions 1 to 2, the second "B" from 3 to 4, and
// position 5 ends the loop. Only the first object of a name on each level is followed, so a later
// sibling of the same name is not tried. An empty part matches only an object with an empty name.
GameObject* find_path(const std::vector<GameObject*>& roots, std::string_view path) {
  if (path.empty() || path[0] != '/') return nullptr;
  const std::vector<GameObject*>* level = &roots;
  GameObject* found = nullptr;
  std::size_t pos = 1;
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, end - pos);
    found = nullptr;
    for (GameObject* o : *level)
      if (o->name() == part) {
        found = o;
        break;
      }
    if (found == nullptr) return nullptr;
    level = &found->children();
    pos = end + 1;
  }
  return found;
}

// Unlike the tag searches, this also returns inactive objects. A bare name gives the first match
// in all_objects order, parents before their children.
GameObject* Scene::find(std::string_view path) const {
  if (path.empty()) return nullptr;
  if (path[0] != '/') {
    for (GameObject* o : all_objects())
      if (o->name_ == path) return o;
    return nullptr;
  }
  // The first top-level object of that name in creation order (as in roots()), found
  // without making and sorting the list of all of them; then down its children.
  const std::size_t end = std::min(path.find('/', 1), path.size());
  const std::string_view first = path.substr(1, end - 1);
  GameObject* top = nullptr;
  for (const ObjectSlot& s : objects_) {
    GameObject* o = s.object.get();
    if (o != nullptr && o->alive_ && o->parent_ == nullptr && !o->is_template_ &&
        o->name_ == first && (top == nullptr || o->serial_ < top->serial_))
      top = o;
  }
  // When the first part takes up the whole path, the top-level object is the answer. Otherwise the
  // rest keeps its leading slash, as find_path requires: "/A/B" passes on "/B".
  if (top == nullptr || end == path.size()) return top;
  return find_path(top->children(), path.substr(end));
}

// Compares the address of the type record, so components of derived types are not included. order_
// may still hold destroyed components, hence the alive_ test.
std::vector<Component*> Scene::components_of(const TypeInfo& type, bool include_inactive) const {
  std::vector<Component*> out;
  for (Component* c : order_)
    if (c != nullptr && c->alive_ && c->type_ == &type && !c->object_->is_template_ &&
        (include_inactive || c->active_and_enabled()))
      out.push_back(c);
  return out;
}

std::vector<GameObject*> Scene::roots() const {
  std::vector<GameObject*> out;
  for (const ObjectSlot& s : objects_)
    if (s.object && s.object->alive_ && s.object->parent_ == nullptr && !s.object->is_template_)
      out.push_back(s.object.get());
  // Slots are reused, so slot order is not creation order: sort by the creation serial.
  std::stable_sort(out.begin(), out.end(), [](const GameObject* a, const GameObject* b) {
    return a->serial_ < b->serial_;
  });
  return out;
}

// Depth first, pushing in reverse so the first sibling is popped first: roots A and B, with C and
// D under A, give A, C, D, B. The result is a snapshot, so callers may change the tree while going
// through it.
std::vector<GameObject*> Scene::all_objects() const {
  std::vector<GameObject*> out;
  std::vector<GameObject*> stack;
  const std::vector<GameObject*> r = roots();
  for (auto it = r.rbegin(); it != r.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    out.push_back(o);
    for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Frees memory at once through free_destroyed, so it must not be called from inside a component.
// roots() is a snapshot; a root that an earlier on_destroy removed is skipped by its alive_ flag.
void Scene::clear() {
  pending_.clear();
  for (GameObject* o : roots()) destroy_object_tree(*o);
  // Then the templates, and whatever an on_destroy created meanwhile (it may reuse a slot
  // already passed, or add slots): by index, pass after pass until nothing is left.
  for (int pass = 0; pass < 64; ++pass) {
    bool any = false;
    for (std::size_t i = 0; i < objects_.size(); ++i)
      if (GameObject* o = objects_[i].object.get(); o != nullptr && o->alive_) {
        destroy_object_tree(*o);
        any = true;
      }
    if (!any) break;
  }
  // Drops the requests that on_destroy calls queued during the passes above.
  pending_.clear();
  free_destroyed();
  // objects_ and components_ keep their slots on purpose: emptying them would restart revisions at
  // 1, and old handles could then match new objects.
  order_.clear();
  for (auto& list : phase_order_) list.clear();
  unstarted_.clear();
}

}  // namespace ks
