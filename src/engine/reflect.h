// Component types, their fields and their named operations.
//
// Each component type registers itself once with the engine, naming its fields in declared
// order: the scene settings (filled by the scene loader, copied with templates, dumped) and
// the state fields (dumped only). How a field of C++ type T is read from scene data, written
// to a dump and remapped in a template copy is FieldType<T>; backends add specialisations for
// their own types (meshes, materials, clips) in their headers.
//
//   engine.register_component<ScaleTween>("ScaleTween")
//       .setting("remove_when_done", &ScaleTween::remove_when_done)
//       .state("is_running", &ScaleTween::is_running)
//       .method("play", &ScaleTween::play);
//
// Most types name their fields and operations as their members are named; KS_FIELDS lists
// those once:
//
//   engine.register_component<ScaleTween>("ScaleTween")
//       .settings(KS_FIELDS(ScaleTween, remove_when_done, target, during))
//       .states(KS_FIELDS(ScaleTween, is_running))
//       .methods(KS_FIELDS(ScaleTween, play));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/scene.h"

namespace ks {

using Json = nlohmann::json;
class AssetStore;

// A scene file error: names the file, the object path and the field.
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a field loader may use: where it is (for messages), how to resolve references.
struct LoadContext {
  Engine& engine;
  std::string file;         // e.g. "scenes/title.json"
  std::string object_path;  // object being loaded
  std::string field;        // field being loaded
  // Resolves a path ("/A/B") to an object of the file being loaded; nullptr if none.
  std::function<GameObject*(const std::string&)> resolve;
  // Loads (once per scene) and returns the template of that name; throws SceneError.
  std::function<GameObject*(const std::string&)> resolve_template;
  [[noreturn]] void fail(const std::string& what) const;
};

// Maps originals to copies while a template is instantiated.
struct RemapContext {
  std::vector<std::pair<const GameObject*, GameObject*>> objects;
  std::vector<std::pair<const Component*, Component*>> components;
  GameObject* map(const GameObject* o) const;
  Component* map(const Component* c) const;
};

// Reference text for dumps: the object's path, or null.
Json dump_ref(const GameObject* o);

template <class T, class Enable = void>
struct FieldType;  // specialise: static void load(const Json&, T&, LoadContext&);
                   //             static Json dump(const T&);
                   //             static void remap(T&, const RemapContext&) {}

enum class FieldRole { setting, state };

struct FieldInfo {
  std::string name;
  FieldRole role = FieldRole::setting;
  std::function<void(Component&, const Json&, LoadContext&)> load;
  std::function<Json(const Component&)> dump;
  // Copies the value from src to dst and remaps references that point inside the copy.
  std::function<void(Component& dst, const Component& src, const RemapContext&)> copy;
};

// A named operation a widget binding can call, with its argument types checked at load.
struct MethodInfo {
  std::string name;
  std::vector<std::string> arg_types;  // "bool", "int", "float", "string"
  std::function<void(Component&, const std::vector<Json>&)> call;
};

// A widget event binding from scene data: call `method` on `target` with `args`.
struct Binding {
  ComponentRef target;
  const MethodInfo* method = nullptr;
  std::vector<Json> args;
  std::string target_path;  // for dumps and messages
  void invoke() const;
};
using Bindings = std::vector<Binding>;

namespace detail {
template <class A>
const char* arg_type_name() {
  using D = std::decay_t<A>;
  if constexpr (std::is_same_v<D, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<D>)
    return "int";
  else if constexpr (std::is_floating_point_v<D>)
    return "float";
  else
    return "string";
}
template <class A>
std::decay_t<A> arg_from_json(const Json& j) {
  return j.get<std::decay_t<A>>();
}
}  // namespace detail

// A member and the name it is registered under (see KS_FIELDS).
template <class P>
struct Named {
  const char* name;
  P pointer;
};
template <class P>
Named(const char*, P) -> Named<P>;

// KS_FIELDS(Class, a, b) is `ks::Named{"a", &Class::a}, ks::Named{"b", &Class::b}`: each
// member registered under its own name. The expansion is the usual __VA_OPT__ recursion,
// deferred so that each pass of KS_EXPAND_ takes one more name (up to 256 names).
#define KS_FIELDS(Class, ...) __VA_OPT__(KS_EXPAND_(KS_FIELDS_ONE_(Class, __VA_ARGS__)))
#define KS_FIELDS_ONE_(Class, member, ...) \
  ::ks::Named{#member, &Class::member} __VA_OPT__(, KS_FIELDS_AGAIN_ KS_PARENS_(Class, __VA_ARGS__))
#define KS_FIELDS_AGAIN_() KS_FIELDS_ONE_
#define KS_PARENS_ ()
#define KS_EXPAND_(...) KS_EXPAND4_(KS_EXPAND4_(KS_EXPAND4_(KS_EXPAND4_(__VA_ARGS__))))
#define KS_EXPAND4_(...) KS_EXPAND3_(KS_EXPAND3_(KS_EXPAND3_(KS_EXPAND3_(__VA_ARGS__))))
#define KS_EXPAND3_(...) KS_EXPAND2_(KS_EXPAND2_(KS_EXPAND2_(KS_EXPAND2_(__VA_ARGS__))))
#define KS_EXPAND2_(...) KS_EXPAND1_(KS_EXPAND1_(KS_EXPAND1_(KS_EXPAND1_(__VA_ARGS__))))
#define KS_EXPAND1_(...) __VA_ARGS__

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}
  operator TypeInfo&() { return info_; }

  template <class M>
  TypeBuilder& setting(std::string name, M T::*member) {
    return add(std::move(name), member, FieldRole::setting);
  }
  template <class M>
  TypeBuilder& state(std::string name, M T::*member) {
    return add(std::move(name), member, FieldRole::state);
  }
  // Several at once, in the order given: .settings(KS_FIELDS(T, a, b)).
  template <class... P>
  TypeBuilder& settings(Named<P>... fields) {
    (setting(fields.name, fields.pointer), ...);
    return *this;
  }
  template <class... P>
  TypeBuilder& states(Named<P>... fields) {
    (state(fields.name, fields.pointer), ...);
    return *this;
  }
  template <class... P>
  TypeBuilder& methods(Named<P>... fns) {
    (method(fns.name, fns.pointer), ...);
    return *this;
  }
  // Members of a plain struct the component holds (`part`), registered flat under their own
  // names as if they were the component's: .states_in(&T::state_, KS_FIELDS(State, a, b)).
  template <class S, class... P>
  TypeBuilder& states_in(S T::*part, Named<P S::*>... fields) {
    (add_in(fields.name, part, fields.pointer, FieldRole::state), ...);
    return *this;
  }
  template <class... A>
  TypeBuilder& method(std::string name, void (T::*fn)(A...)) {
    MethodInfo m;
    m.name = std::move(name);
    m.arg_types = {detail::arg_type_name<A>()...};
    m.call = [fn](Component& c, const std::vector<Json>& args) {
      call_with(static_cast<T&>(c), fn, args, std::index_sequence_for<A...>{});
    };
    info_.methods.push_back(std::move(m));
    return *this;
  }

 private:
  template <class... A, std::size_t... I>
  static void call_with(T& obj, void (T::*fn)(A...), const std::vector<Json>& args,
                        std::index_sequence<I...>) {
    (obj.*fn)(detail::arg_from_json<A>(args.at(I))...);
  }
  template <class M>
  TypeBuilder& add(std::string name, M T::*member, FieldRole role) {
    add_field<M>(
        std::move(name), role, [member](auto& obj) -> auto& { return obj.*member; });
    return *this;
  }
  template <class S, class M>
  void add_in(std::string name, S T::*part, M S::*member, FieldRole role) {
    add_field<M>(
        std::move(name), role,
        [ part, member ](auto& obj) -> auto& { return (obj.*part).*member; });
  }
  // `get` gives the field of a T (const for a const T).
  template <class M, class Get>
  void add_field(std::string name, FieldRole role, Get get) {
    FieldInfo f;
    f.name = std::move(name);
    f.role = role;
    f.load = [get](Component& c, const Json& j, LoadContext& ctx) {
      FieldType<M>::load(j, get(static_cast<T&>(c)), ctx);
    };
    f.dump = [get](const Component& c) {
      return FieldType<M>::dump(get(static_cast<const T&>(c)));
    };
    f.copy = [get](Component& dst, const Component& src, const RemapContext& map) {
      M& d = get(static_cast<T&>(dst));
      d = get(static_cast<const T&>(src));
      FieldType<M>::remap(d, map);
    };
    info_.fields.push_back(std::move(f));
  }
  TypeInfo& info_;
};

// ---- field types ------------------------------------------------------------------------

template <class T>
struct FieldType<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>>> {
  static void load(const Json& j, T& v, LoadContext& ctx) {
    if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) ctx.fail("expected true or false");
      v = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (!j.is_number_integer()) ctx.fail("expected an integer");
      const auto x = j.get<std::int64_t>();
      if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          x > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        ctx.fail("integer out of range");
      v = static_cast<T>(x);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) ctx.fail("expected a number");
      v = j.get<T>();
    } else {
      if (!j.is_string()) ctx.fail("expected a string");
      v = j.get<std::string>();
    }
  }
  static Json dump(const T& v) { return v; }
  static void remap(T&, const RemapContext&) {}
};

template <>
struct FieldType<Vec2> {
  static void load(const Json& j, Vec2& v, LoadContext& ctx);
  static Json dump(const Vec2& v);
  static void remap(Vec2&, const RemapContext&) {}
};
template <>
struct FieldType<Vec3> {
  static void load(const Json& j, Vec3& v, LoadContext& ctx);
  static Json dump(const Vec3& v);
  static void remap(Vec3&, const RemapContext&) {}
};
template <>
struct FieldType<Quat> {  // scene data: Euler degrees [x, y, z]; dumps: [x, y, z, w]
  static void load(const Json& j, Quat& v, LoadContext& ctx);
  static Json dump(const Quat& v);
  static void remap(Quat&, const RemapContext&) {}
};
template <>
struct FieldType<Color> {  // [r, g, b] or [r, g, b, a], 0..1
  static void load(const Json& j, Color& v, LoadContext& ctx);
  static Json dump(const Color& v);
  static void remap(Color&, const RemapContext&) {}
};
template <>
struct FieldType<ObjRef> {  // "/path/to/object", {"template": "name"} or null
  static void load(const Json& j, ObjRef& v, LoadContext& ctx);
  static Json dump(const ObjRef& v) { return dump_ref(v.get()); }
  static void remap(ObjRef& v, const RemapContext& m) {
    if (GameObject* o = v.get())
      if (GameObject* c = m.map(o)) v = ObjRef(c);
  }
};
template <class T>
struct FieldType<Ref<T>> {  // the object's path; the component of type T on it
  static void load(const Json& j, Ref<T>& v, LoadContext& ctx) {
    ObjRef o;
    FieldType<ObjRef>::load(j, o, ctx);
    if (!o) {
      v = Ref<T>();
      return;
    }
    T* c = o->template get<T>();
    if (c == nullptr) ctx.fail("the object " + o->path() + " has no component of the needed type");
    v = Ref<T>(c);
  }
  static Json dump(const Ref<T>& v) {
    T* c = v.get();
    return dump_ref(c != nullptr ? &c->object() : nullptr);
  }
  static void remap(Ref<T>& v, const RemapContext& m) {
    if (T* c = v.get())
      if (Component* mc = m.map(c)) v = Ref<T>(static_cast<T*>(mc));
  }
};
template <class T>
struct FieldType<std::vector<T>> {
  static void load(const Json& j, std::vector<T>& v, LoadContext& ctx) {
    if (!j.is_array()) ctx.fail("expected a list");
    v.clear();
    v.resize(j.size());
    const std::string field = ctx.field;
    for (std::size_t i = 0; i < j.size(); ++i) {
      ctx.field = field + "[" + std::to_string(i) + "]";
      FieldType<T>::load(j[i], v[i], ctx);
    }
    ctx.field = field;
  }
  static Json dump(const std::vector<T>& v) {
    Json out = Json::array();
    for (const T& x : v) out.push_back(FieldType<T>::dump(x));
    return out;
  }
  static void remap(std::vector<T>& v, const RemapContext& m) {
    for (T& x : v) FieldType<T>::remap(x, m);
  }
};
template <>
struct FieldType<TexturePtr> {  // a texture asset path under assets/, or null
  static void load(const Json& j, TexturePtr& v, LoadContext& ctx);
  static Json dump(const TexturePtr& v);
  static void remap(TexturePtr&, const RemapContext&) {}
};
template <>
struct FieldType<Bindings> {
  // [{"target": "/path", "component": "Type", "call": "Name", "args": [...]}, ...]
  static void load(const Json& j, Bindings& v, LoadContext& ctx);
  static Json dump(const Bindings& v);
  static void remap(Bindings& v, const RemapContext& m);
};

// ---- registration ----------------------------------------------------------------------

template <class T>
TypeBuilder<T> Engine::register_component(std::string name) {
  static_assert(std::is_base_of_v<Component, T>, "components derive from ks::Component");
  auto info = std::make_unique<TypeInfo>();
  info->name = name;
  info->type = std::type_index(typeid(T));
  // A member that names Component's own function is not overridden by T or any base of it.
  unsigned phases = 0;
  if (!std::is_same_v<decltype(&T::fixed_update), void (Component::*)()>)
    phases |= TypeInfo::fixed_update;
  if (!std::is_same_v<decltype(&T::update), void (Component::*)()>) phases |= TypeInfo::update;
  if (!std::is_same_v<decltype(&T::late_update), void (Component::*)()>)
    phases |= TypeInfo::late_update;
  info->phases = phases;
  info->make = [] { return std::unique_ptr<Component>(std::make_unique<T>()); };
  TypeInfo& ref = *info;
  types_[info->type] = info.get();
  types_by_name_[name] = std::move(info);
  return TypeBuilder<T>(ref);
}

template <class T>
T& GameObject::add() {
  const TypeInfo* t = engine().template type<T>();
  if (t != nullptr) return static_cast<T&>(add(*t));
  return static_cast<T&>(scene_->attach(*this, std::make_unique<T>(), nullptr));
}

}  // namespace ks
