/*
 * Scene JSON becomes typed field values here, and those values are turned back into JSON for
 * dumps. A loader checks the shape of its input, resolves object, template or texture references
 * through the LoadContext, and reports a mismatch with fail, which throws, so code after a failed
 * check does not run. Bindings are matched against the registered types at load, letting invoke
 * call the stored method directly later. After a template is copied, RemapContext redirects
 * references from originals to their copies.
 */
#include "engine/reflect.h"

#include "engine/assets.h"
#include "engine/engine.h"

namespace ks {

// Empty parts are skipped; with all set the text reads like "scenes/title.json: /A/B: size:
// expected numbers".
void LoadContext::fail(const std::string& what) const {
  std::string msg = file + ": ";
  if (!object_path.empty()) msg += object_path + ": ";
  if (!field.empty()) msg += field + ": ";
  throw SceneError(msg + what);
}

// A linear search; nullptr means the object lies outside the copied set, and remap then leaves the
// reference as it was.
GameObject* RemapContext::map(const GameObject* o) const {
  for (const auto& [src, dst] : objects)
    if (src == o) return dst;
  return nullptr;
}

Component* RemapContext::map(const Component* c) const {
  for (const auto& [src, dst] : components)
    if (src == c) return dst;
  return nullptr;
}

Json dump_ref(const GameObject* o) {
  if (o == nullptr) return nullptr;
  if (o->is_template()) return Json{{"template", o->name()}};
  return o->path();
}

namespace {
template <std::size_t N>
void load_floats(const Json& j, float (&out)[N], std::size_t min_count, LoadContext& ctx) {
  // The upper bound N keeps the loop inside out. Entries beyond a shorter list keep the caller's
  // initial values: the color [1, 0, 0] passes with min_count 3 and leaves alpha at 1.
  if (!j.is_array() || j.size() < min_count || j.size() > N)
    ctx.fail("expected a list of " + std::to_string(min_count) +
             (min_count == N ? "" : " to " + std::to_string(N)) + " numbers");
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) ctx.fail("expected numbers");
    out[i] = j[i].get<float>();
  }
}
}  // namespace

void FieldType<Vec2>::load(const Json& j, Vec2& v, LoadContext& ctx) {
  float f[2]{};
  load_floats(j, f, 2, ctx);
  v = {f[0], f[1]};
}
Json FieldType<Vec2>::dump(const Vec2& v) {
  return Json::array({v.x, v.y});
}

void FieldType<Vec3>::load(const Json& j, Vec3& v, LoadContext& ctx) {
  float f[3]{};
  load_floats(j, f, 3, ctx);
  v = {f[0], f[1], f[2]};
}
Json FieldType<Vec3>::dump(const Vec3& v) {
  return Json::array({v.x, v.y, v.z});
}

void FieldType<Quat>::load(const Json& j, Quat& v, LoadContext& ctx) {
  float f[3]{};
  load_floats(j, f, 3, ctx);
  // The scene gives three angles but dump writes four quaternion components, so a dumped rotation
  // would be refused by this loader's limit of three.
  v = euler_degrees({f[0], f[1], f[2]});
}
Json FieldType<Quat>::dump(const Quat& v) {
  return Json::array({v.x, v.y, v.z, v.w});
}

void FieldType<Color>::load(const Json& j, Color& v, LoadContext& ctx) {
  float f[4]{0, 0, 0, 1};
  load_floats(j, f, 3, ctx);
  v = {f[0], f[1], f[2], f[3]};
}
Json FieldType<Color>::dump(const Color& v) {
  return Json::array({v.r, v.g, v.b, v.a});
}

void FieldType<ObjRef>::load(const Json& j, ObjRef& v, LoadContext& ctx) {
  if (j.is_null()) {
    v = ObjRef();
    return;
  }
  if (j.is_object() && j.size() == 1 && j.contains("template") && j["template"].is_string()) {
    v = ObjRef(ctx.resolve_template(j["template"].get<std::string>()));
    return;
  }
  if (!j.is_string()) ctx.fail("expected an object path, {\"template\": name} or null");
  const std::string path = j.get<std::string>();
  GameObject* o = ctx.resolve(path);
  if (o == nullptr) ctx.fail("no object at \"" + path + "\"");
  v = ObjRef(o);
}

void FieldType<TexturePtr>::load(const Json& j, TexturePtr& v, LoadContext& ctx) {
  if (j.is_null()) {
    v = nullptr;
    return;
  }
  if (!j.is_string()) ctx.fail("expected a texture path or null");
  try {
    v = ctx.engine.assets().get<Texture>(j.get<std::string>());
  } catch (const AssetError& e) {
    // Rethrown as a SceneError so the message gains the file, object and field.
    ctx.fail(e.what());
  }
}

Json FieldType<TexturePtr>::dump(const TexturePtr& v) {
  if (!v) return nullptr;
  return v->name.empty() ? Json("(" + std::to_string(v->width()) + "x" +
                                std::to_string(v->height()) + " texture)")
                         : Json(v->name);
}

void FieldType<Bindings>::load(const Json& j, Bindings& v, LoadContext& ctx) {
  if (!j.is_array()) ctx.fail("expected a list of bindings");
  v.clear();
  for (const Json& b : j) {
    if (!b.is_object() || !b.contains("target") || !b.contains("component") || !b.contains("call"))
      ctx.fail("a binding needs \"target\", \"component\" and \"call\"");
    if (!b["component"].is_string() || !b["call"].is_string())
      ctx.fail("a binding's \"component\" and \"call\" are names (strings)");
    ObjRef target;
    FieldType<ObjRef>::load(b["target"], target, ctx);
    if (!target) ctx.fail("binding without a target");
    const std::string type_name = b["component"].get<std::string>();
    const TypeInfo* type = ctx.engine.type(type_name);
    if (type == nullptr) ctx.fail("unknown component type \"" + type_name + "\"");
    // Types are compared by TypeInfo address, so only that exact registered type matches; if the
    // object has several, the last one wins.
    Component* comp = nullptr;
    for (Component* c : target->components())
      if (c->type() == type) comp = c;
    if (comp == nullptr) ctx.fail(target->path() + " has no " + type_name);
    const std::string call = b["call"].get<std::string>();
    const MethodInfo* m = type->method(call);
    if (m == nullptr) ctx.fail(type_name + " has no operation \"" + call + "\"");
    std::vector<Json> args;
    if (auto it = b.find("args"); it != b.end()) {
      if (!it->is_array()) ctx.fail("\"args\" must be a list");
      args.assign(it->begin(), it->end());
    }
    // Without "args" the list is empty, which suits only methods taking none. The call later reads
    // one entry per parameter, so the counts must agree.
    if (args.size() != m->arg_types.size())
      ctx.fail(type_name + "." + call + " takes " + std::to_string(m->arg_types.size()) +
               " arguments");
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& t = m->arg_types[i];
      // An integer such as 3 is accepted for "float", but 3.0 is refused for "int".
      const bool ok =
          (t == "bool" && args[i].is_boolean()) || (t == "int" && args[i].is_number_integer()) ||
          (t == "float" && args[i].is_number()) || (t == "string" && args[i].is_string());
      if (!ok)
        ctx.fail(type_name + "." + call + ": argument " + std::to_string(i) + " must be " + t);
    }
    // The MethodInfo is kept by pointer, so it must stay in place while the binding lives.
    v.push_back({ComponentRef(comp), m, std::move(args), target->path()});
  }
}

Json FieldType<Bindings>::dump(const Bindings& v) {
  Json out = Json::array();
  for (const Binding& b : v) {
    Component* c = b.target.get();
    out.push_back({{"target", c != nullptr ? Json(c->object().path()) : Json(nullptr)},
                   {"call", b.method != nullptr ? b.method->name : ""},
                   {"args", b.args}});
  }
  return out;
}

void FieldType<Bindings>::remap(Bindings& v, const RemapContext& m) {
  // A target inside the template moves to its copy; one outside it, or already gone, is left
  // alone.
  for (Binding& b : v)
    if (Component* c = b.target.get())
      if (Component* mc = m.map(c)) b.target = ComponentRef(mc);
}

void Binding::invoke() const {
  Component* c = target.get();
  if (c == nullptr || method == nullptr) return;  // its target is gone: nothing to call
  method->call(*c, args);
}

std::filesystem::path AssetStore::resolve(const std::string& relative) const {
  const std::filesystem::path p(relative);
  // Joining an absolute path to root_ would discard root_, so it is refused before the join.
  if (relative.empty() || p.is_absolute())
    throw AssetError("asset path must be relative: \"" + relative + "\"");
  // Whole components are compared, so "a..b.png" passes while "x/../y.png" is refused even though
  // it would stay under root_.
  for (const auto& part : p)
    if (part == "..") throw AssetError("asset path must stay in assets/: \"" + relative + "\"");
  return root_ / p;
}

}  // namespace ks
