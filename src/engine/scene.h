// Scene objects, components and the handles that refer to them.
//
// Every object and component lives in a slot of its Scene. A handle (ObjRef, Ref<T>) is the
// slot's index plus the slot's revision at the time the handle was taken; destroying the
// target bumps the revision, so every handle to it reads as empty from then on, whoever holds
// it. Dereferencing an empty handle throws HandleError with the handle's description: a clear
// error, never a dangling pointer. The memory of a destroyed object is kept until the end of
// the frame, so code that is still running inside one of its components stays valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/mathx.h"
#include "engine/routine.h"

namespace ks {

class Engine;
class Scene;
class GameObject;
class Component;
struct TypeInfo;

class HandleError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Handle to a scene object.
class ObjRef {
 public:
  ObjRef() = default;
  ObjRef(GameObject* object);  // NOLINT: implicit on purpose, as pointers convert to handles
  ObjRef(GameObject& object) : ObjRef(&object) {}

  // The object, or nullptr when the handle is empty or its object was destroyed.
  GameObject* get() const;  // inline, below Scene
  GameObject& operator*() const { return checked(); }
  GameObject* operator->() const { return &checked(); }
  explicit operator bool() const { return get() != nullptr; }
  bool empty() const { return get() == nullptr; }
  friend bool operator==(const ObjRef& a, const ObjRef& b) {
    return a.scene_ == b.scene_ && a.index_ == b.index_ && a.revision_ == b.revision_;
  }

 private:
  GameObject& checked() const {
    if (GameObject* o = get()) return *o;
    fail();
  }
  [[noreturn]] void fail() const;
  Scene* scene_ = nullptr;
  std::uint32_t index_ = 0, revision_ = 0;
};

// Untyped handle to a component.
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(Component* c);  // NOLINT: implicit on purpose
  Component* get() const;      // inline, below Scene
  explicit operator bool() const { return get() != nullptr; }
  friend bool operator==(const ComponentRef& a, const ComponentRef& b) {
    return a.scene_ == b.scene_ && a.index_ == b.index_ && a.revision_ == b.revision_;
  }

 protected:
  [[noreturn]] void fail(const char* type) const;
  Scene* scene_ = nullptr;
  std::uint32_t index_ = 0, revision_ = 0;
};

// Typed handle to a component of type T.
template <class T>
class Ref : public ComponentRef {
 public:
  Ref() = default;
  Ref(T* c) : ComponentRef(c) {}  // NOLINT: implicit on purpose
  T* get() const { return static_cast<T*>(ComponentRef::get()); }
  T& operator*() const { return checked(); }
  T* operator->() const { return &checked(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  T& checked() const {
    T* p = get();
    if (p == nullptr) fail(typeid(T).name());
    return *p;
  }
};

// Base of every component. Override the lifecycle calls you need; the frame order and the
// rules for each call are in docs/ARCHITECTURE.md.
class Component {
 public:
  Component() = default;
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  GameObject& object() const { return *object_; }
  Engine& engine() const;
  Scene& scene() const;
  const TypeInfo* type() const { return type_; }
  const std::string& type_name() const;

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  // Enabled and on an object that is active in the hierarchy.
  bool active_and_enabled() const;
  bool alive() const { return alive_; }
  // Loader use only: sets the flag before the component is live (no calls).
  void set_enabled_raw(bool on) { enabled_ = on; }

  // Starts a routine owned by this component: its first step runs now, inside this call.
  // A routine ends by itself, when stopped, or when its object is deactivated or destroyed.
  // Starting one on an inactive object does nothing (it logs a warning and returns an empty
  // handle), as a routine could never run there.
  RoutineRef start_routine(Routine routine);
  void stop_routine(const RoutineRef& r);
  void stop_all_routines();

  // Lifecycle calls.
  virtual void awake() {}
  virtual void on_enable() {}
  virtual void on_disable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void late_update() {}
  virtual void fixed_update() {}
  virtual void on_contact_begin(GameObject& /*other*/) {}
  virtual void on_contact_stay(GameObject& /*other*/) {}
  virtual void on_destroy() {}

 private:
  friend class Scene;
  friend class GameObject;
  friend class ComponentRef;
  GameObject* object_ = nullptr;
  const TypeInfo* type_ = nullptr;
  std::uint32_t slot_ = 0;
  std::uint64_t order_ = 0;  // creation order: the order of every per-frame call
  bool enabled_ = true;
  bool alive_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enable_called_ = false;  // on_enable was called and on_disable not since
};

// A scene object: name, tag, layer, active flag, transform, children and components.
class GameObject {
 public:
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;

  Scene& scene() const { return *scene_; }
  Engine& engine() const;
  ObjRef ref() { return ObjRef(this); }
  bool alive() const { return alive_; }
  // Templates are loaded with a scene but never take part in it: they are inactive, not
  // found by searches and not drawn; copies of them are ordinary objects.
  bool is_template() const { return is_template_; }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  bool compare_tag(std::string_view tag) const { return tag_ == tag; }
  int layer() const { return layer_; }
  void set_layer(int layer);
  // Path from the top level: "/Root/Child/Grandchild".
  std::string path() const;

  bool active_self() const { return active_self_; }
  bool active_in_hierarchy() const;
  void set_active(bool on);

  // Transform. Local values are relative to the parent; world values to the scene.
  Vec3 local_position() const { return local_position_; }
  Quat local_rotation() const { return local_rotation_; }
  Vec3 local_scale() const { return local_scale_; }
  void set_local_position(Vec3 p);
  void set_local_rotation(Quat q);
  void set_local_scale(Vec3 s);
  void set_local_euler(Vec3 degrees) { set_local_rotation(euler_degrees(degrees)); }
  Vec3 position() const;
  Quat rotation() const;
  void set_position(Vec3 p);
  void set_rotation(Quat q);
  Mat4 local_to_world() const;
  Mat4 world_to_local() const { return glm::inverse(local_to_world()); }
  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  // Rotates about this object's own axis (in local space) by degrees.
  void rotate_local(Vec3 axis, float degrees);
  // Counts every change of this object's transform or any parent's; lets backends that
  // mirror transforms (physics) notice moves cheaply.
  std::uint64_t transform_revision() const;

  // Hierarchy. set_parent keeps the world placement when keep_world is true; nullptr makes
  // the object top-level. A destroyed parent is refused with HandleError (also by
  // Scene::create_object).
  GameObject* parent() const { return parent_; }
  void set_parent(GameObject* parent, bool keep_world = true);
  std::size_t child_count() const { return children_.size(); }
  GameObject& child(std::size_t i) const;
  const std::vector<GameObject*>& children() const { return children_; }
  // First direct child with this name, or nullptr.
  GameObject* find_child(std::string_view name) const;

  // Loader use only: set flags without lifecycle calls (the object is not live yet).
  void active_self_raw(bool on);

  // Components. add<T>() runs awake (and on_enable) at once when the object is active;
  // adding to a destroyed object throws HandleError.
  template <class T>
  T& add();
  Component& add(const TypeInfo& type);
  template <class T>
  T* get() const;
  template <class T>
  T* get_in_children(bool include_inactive = false) const;
  template <class T>
  std::vector<T*> get_all() const;
  const std::vector<Component*>& components() const { return components_; }

 private:
  friend class Scene;
  friend class ObjRef;
  GameObject() = default;
  void mark_transform_changed();
  void detach_from_parent();

  Scene* scene_ = nullptr;
  std::uint32_t slot_ = 0;
  std::uint64_t serial_ = 0;  // creation order
  bool alive_ = true;
  bool is_template_ = false;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool active_self_ = true;
  Vec3 local_position_{0, 0, 0};
  Quat local_rotation_{1, 0, 0, 0};
  Vec3 local_scale_{1, 1, 1};
  std::uint64_t own_transform_revision_ = 0;
  GameObject* parent_ = nullptr;
  std::vector<GameObject*> children_;
  std::vector<Component*> components_;
};

// A component type known to the engine: how to make one, its fields, its named operations.
// Filled once by Engine::register_component<T>() (see reflect.h).
struct FieldInfo;
struct MethodInfo;
struct TypeInfo {
  // The per-frame calls a type overrides (bits of `phases`); a component of a type that
  // leaves one to Component is not visited in that phase at all.
  enum Phase : unsigned { fixed_update = 1, update = 2, late_update = 4, all_phases = 7 };
  std::string name;
  std::type_index type = typeid(void);
  unsigned phases = all_phases;
  std::function<std::unique_ptr<Component>()> make;
  std::vector<FieldInfo> fields;  // settings and state, in declared order
  std::vector<MethodInfo> methods;
  const FieldInfo* field(std::string_view name) const;
  const MethodInfo* method(std::string_view name) const;
  TypeInfo();
  ~TypeInfo();
  TypeInfo(TypeInfo&&) noexcept;
  TypeInfo& operator=(TypeInfo&&) noexcept;
};

// All objects of the running scene, plus the templates loaded with it.
class Scene {
 public:
  explicit Scene(Engine& engine);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  Engine& engine() const { return engine_; }

  GameObject& create_object(std::string name, GameObject* parent = nullptr);
  // Copies a template (or any object) with its whole subtree and components. References in
  // the copied settings that point into the original subtree are remapped to the copies;
  // others are kept. The copy is active when the original's own flag is (templates count
  // as active for this).
  GameObject& instantiate(const GameObject& original, Vec3 position, Quat rotation);
  GameObject& instantiate(const GameObject& original, GameObject* parent);
  // Loader use: a copy under `parent` with no lifecycle calls yet (activate_loaded runs
  // them once the whole file is built).
  GameObject& instantiate_unawakened(const GameObject& original, GameObject* parent);

  // Destroying. destroy() takes effect at the end of this frame's updates (after the
  // after-update calls), or after `delay` seconds of game time; destroy_now() at once.
  void destroy(GameObject& object, float delay = 0);
  void destroy(Component& component, float delay = 0);
  void destroy_now(GameObject& object);
  void destroy_now(Component& component);

  // Searches over live, non-template objects.
  GameObject* find_with_tag(std::string_view tag) const;
  std::vector<GameObject*> find_all_with_tag(std::string_view tag) const;
  // By path ("/A/B") or, without a leading "/", the first object with that name.
  GameObject* find(std::string_view path_or_name) const;
  template <class T>
  T* find_component(bool include_inactive = false) const;
  template <class T>
  std::vector<T*> find_components(bool include_inactive = false) const;
  // Every live component of exactly this type, in creation order (templates excluded).
  std::vector<Component*> components_of(const TypeInfo& type, bool include_inactive) const;

  // Top-level objects in creation order (templates excluded).
  std::vector<GameObject*> roots() const;
  // Every live object, templates excluded, parents before children.
  // Objects and components alive now (destroyed ones are gone at once).
  std::size_t live_objects() const { return objects_.size() - free_objects_.size(); }
  std::size_t live_components() const { return components_.size() - free_components_.size(); }
  std::vector<GameObject*> all_objects() const;

  // Removes everything (scene replacement).
  void clear();

  // Frame phases, called by the engine in its documented order.
  void run_starts();
  void run_fixed_updates();
  void run_updates();
  void run_late_updates();
  void run_deferred_destroys(double game_time);
  void free_destroyed();  // releases the memory of objects destroyed this frame

  // Slot access for handles.
  GameObject* object_at(std::uint32_t index, std::uint32_t revision) const;
  Component* component_at(std::uint32_t index, std::uint32_t revision) const;
  std::uint32_t object_revision(std::uint32_t index) const { return objects_[index].revision; }
  std::uint32_t component_revision(std::uint32_t index) const {
    return components_[index].revision;
  }

  // Internal: used by GameObject and loaders.
  Component& attach(GameObject& object, std::unique_ptr<Component> c, const TypeInfo* type,
                    bool run_lifecycle = true);
  void mark_template(GameObject& root);
  // Runs awake / on_enable for a freshly loaded tree (loader use).
  void activate_loaded(GameObject& root) { awake_tree(root); }
  void on_activation_changed(GameObject& object, bool was_active);
  std::uint64_t global_transform_revision() const { return transform_revision_; }
  void bump_transform_revision() { ++transform_revision_; }
  // Counts every change of which objects and components the scene holds and where: an object
  // created, destroyed, moved in the hierarchy or (de)activated, a component added or
  // removed. Lets lists of objects of a kind (the widgets) be found again only then.
  std::uint64_t structure_revision() const { return structure_revision_; }
  void bump_structure_revision() { ++structure_revision_; }

 private:
  struct ObjectSlot {
    std::unique_ptr<GameObject> object;
    std::uint32_t revision = 1;
  };
  struct ComponentSlot {
    std::unique_ptr<Component> component;
    std::uint32_t revision = 1;
  };
  struct Pending {
    ObjRef object;
    ComponentRef component;
    double due = 0;  // game time; 0 = at the end of this frame's updates
  };
  template <class Fn>
  void each_component(const std::vector<Component*>& list, Fn&& fn);
  template <class Fn>
  void run_phase(int phase, const char* label, Fn&& call);
  void destroy_object_tree(GameObject& o);
  void mark_transform_changed_tree(GameObject& o);
  void destroy_component_slot(Component& c);
  void awake_tree(GameObject& o);
  void enable_component(Component& c);
  void disable_component(Component& c);
  GameObject& copy_tree(const GameObject& src, GameObject* parent,
                        std::vector<std::pair<const GameObject*, GameObject*>>& map,
                        std::vector<std::pair<const Component*, Component*>>& cmap);

  Engine& engine_;
  std::vector<ObjectSlot> objects_;
  std::vector<std::uint32_t> free_objects_;
  std::vector<ComponentSlot> components_;
  std::vector<std::uint32_t> free_components_;
  std::vector<Component*> order_;  // live components in creation order
  // The components of order_ that take fixed_update, update, late_update (by type), and
  // those not started yet: what each phase and the start pass visit, in creation order.
  std::vector<Component*> phase_order_[3];
  std::vector<Component*> unstarted_;
  std::vector<Pending> pending_;
  std::vector<std::unique_ptr<GameObject>> graveyard_objects_;
  std::vector<std::unique_ptr<Component>> graveyard_components_;
  std::uint64_t next_order_ = 1;
  std::uint64_t transform_revision_ = 1;
  std::uint64_t structure_revision_ = 1;
  bool order_dirty_ = false;
};

// The object at a path ("/A/B") below the given top-level objects, or nullptr.
GameObject* find_path(const std::vector<GameObject*>& roots, std::string_view path);

// ---- templates ------------------------------------------------------------------------

template <class T>
T* GameObject::get() const {
  for (Component* c : components_)
    if (auto* t = dynamic_cast<T*>(c); t != nullptr && c->alive()) return t;
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::get_all() const {
  std::vector<T*> out;
  for (Component* c : components_)
    if (auto* t = dynamic_cast<T*>(c); t != nullptr && c->alive()) out.push_back(t);
  return out;
}

// Handles resolve on every use, so their lookups are inline.
inline GameObject* Scene::object_at(std::uint32_t index, std::uint32_t revision) const {
  if (index >= objects_.size()) return nullptr;
  const ObjectSlot& s = objects_[index];
  return s.revision == revision && s.object && s.object->alive_ ? s.object.get() : nullptr;
}

inline Component* Scene::component_at(std::uint32_t index, std::uint32_t revision) const {
  if (index >= components_.size()) return nullptr;
  const ComponentSlot& s = components_[index];
  return s.revision == revision && s.component && s.component->alive_ ? s.component.get() : nullptr;
}

inline GameObject* ObjRef::get() const {
  return scene_ == nullptr ? nullptr : scene_->object_at(index_, revision_);
}

inline Component* ComponentRef::get() const {
  return scene_ == nullptr ? nullptr : scene_->component_at(index_, revision_);
}

template <class T>
T* GameObject::get_in_children(bool include_inactive) const {
  if (!include_inactive && !active_in_hierarchy() && !is_template_) return nullptr;
  if (T* t = get<T>()) return t;
  for (GameObject* ch : children_)
    if (T* t = ch->get_in_children<T>(include_inactive)) return t;
  return nullptr;
}

template <class T>
T* Scene::find_component(bool include_inactive) const {
  for (GameObject* o : all_objects()) {
    if (!include_inactive && !o->active_in_hierarchy()) continue;
    if (T* t = o->get<T>()) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> Scene::find_components(bool include_inactive) const {
  std::vector<T*> out;
  for (GameObject* o : all_objects()) {
    if (!include_inactive && !o->active_in_hierarchy()) continue;
    for (T* t : o->get_all<T>()) out.push_back(t);
  }
  return out;
}

}  // namespace ks
