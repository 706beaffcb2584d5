/*
 * Turns scene and template JSON into objects, and writes a running scene back out as JSON.
 * read_scene_file parses a scene and builds it once in a throwaway scene; instantiate_scene_file
 * then builds the same JSON in the engine's scene and activates its roots. Both go through
 * build_into, which runs one Builder per file. When an object or a component field names a
 * template, the Builder calls template_in, which runs another Builder for that template's file.
 * Nested builders share one template cache and one ObjectBudget, and each gets its own copy of the
 * template chain.
 */
#include "engine/scene_data.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "engine/assets.h"
#include "engine/json_file.h"
#include "engine/output_file.h"

namespace ks {

namespace {

// Scene and template files are a few tens of kilobytes; this is far above any of them.
constexpr std::size_t kMaxSceneFileBytes = std::size_t{16} << 20;
// Templates placed inside templates, outermost first, at most this deep.
constexpr std::size_t kMaxTemplateChain = 32;
// The objects one load may make, the templates and their copies included. The game's scenes
// make a few hundred; a few small template files placing copies of each other could ask for
// millions (31 files each placing two copies of the next: 2^31).
constexpr std::size_t kMaxSceneObjects = 100000;

// The objects made so far by one load, and the file that load is for (named in the error).
struct ObjectBudget {
  // The file the load began with. It can differ from the file being built when the limit is met,
  // so spend prints both.
  std::string file;
  std::size_t made = 0;
};

// Counts the root and all its descendants: a root with two children, one of which has a child,
// gives 4. An explicit stack replaces recursion, so a deep tree does not use up the call stack.
std::size_t subtree_size(const GameObject& root) {
  std::size_t n = 0;
  std::vector<const GameObject*> todo{&root};
  while (!todo.empty()) {
    const GameObject* o = todo.back();
    todo.pop_back();
    ++n;
    for (const GameObject* ch : o->children()) todo.push_back(ch);
  }
  return n;
}

// Turns a FileError into the SceneError that callers of this code expect, naming the file by its
// short asset path (shown) and not by the resolved one.
Json read_json(const std::filesystem::path& path, const std::string& shown) {
  try {
    return read_json_file(path, kMaxSceneFileBytes);
  } catch (const FileError& e) {
    throw SceneError(shown + ": " + e.what());
  }
}

// The names of the templates being built, outermost first: a template that places a copy
// of one of them (itself, or a template that places it) could never be finished.
using TemplateChain = std::vector<std::string>;

// Declared ahead because Builder calls it while it calls build_into, which makes a Builder: the
// three are mutually recursive.
GameObject& template_in(Engine& engine, Scene& scene, std::map<std::string, ObjRef>& templates,
                        const std::string& name, const TemplateChain& chain, ObjectBudget& budget);

// Builds the objects of one file into a scene. Two passes: create every object and
// component, then load the fields, so references may point forwards.
class Builder {
 public:
  Builder(Engine& engine, Scene& scene, std::map<std::string, ObjRef>& templates,
          TemplateChain chain, ObjectBudget& budget)
      : engine_(engine),
        scene_(scene),
        templates_(templates),
        chain_(std::move(chain)),
        budget_(budget) {}

 private:
  // A component made in the first pass whose fields wait for the second. json points into the list
  // given to build, so that list must stay alive and unchanged until build returns.
  struct PendingComponent {
    Component* component;
    const Json* json;
    std::string object_path;
  };

  // Gives errors the form "file: /Parent/Child: what"; the path part is dropped when it is empty,
  // as for a root entry that is not an object. Needs file_, which build sets first.
  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw SceneError(file_ + ": " + (path.empty() ? "" : path + ": ") + what);
  }

  // Counts the objects about to be made, before they are made.
  void spend(std::size_t objects, const std::string& path) {
    // made never exceeds the limit, so the subtraction cannot wrap, as adding first could with a
    // huge count. With 99990 made, 10 more are accepted and 11 are refused.
    if (objects <= kMaxSceneObjects - budget_.made) {
      budget_.made += objects;
      return;
    }
    throw SceneError(budget_.file + ": would make more than " + std::to_string(kMaxSceneObjects) +
                     " objects (templates placing copies of templates); refused at " + file_ +
                     ": " + path);
  }

  // First pass for one OBJECT and, by recursion, its children. It applies name, tag, layer, flags
  // and placement at once, because they refer to no other object, and only queues component fields
  // in pending_. A failure throws and leaves the objects made so far in scene_.
  GameObject& create(const Json& j, GameObject* parent, const std::string& parent_path,
                     bool as_template) {
    if (!j.is_object()) fail(parent_path, "an object must be a JSON object");
    std::string name;
    if (auto it = j.find("name"); it != j.end() && it->is_string())
      name = it->get<std::string>();
    else
      fail(parent_path + "/?", "object without a \"name\" string");
    const std::string path = parent_path + "/" + name;
    static const char* known[] = {"name",     "tag",   "layer",      "active",   "position",
                                  "rotation", "scale", "components", "children", "template"};
    // A misspelt key stops the load here, before the object is made, and is not silently ignored.
    for (auto it = j.begin(); it != j.end(); ++it)
      if (std::find_if(std::begin(known), std::end(known),
                       [&](const char* k) { return it.key() == k; }) == std::end(known))
        fail(path, "unknown object key \"" + it.key() + "\"");

    GameObject* made = nullptr;
    if (auto it = j.find("template"); it != j.end()) {
      // A copy of a template, placed and named here; its own settings come with it.
      if (!it->is_string()) fail(path, "\"template\" must be a template name");
      // template_in returns only after the template's own field pass, so the object copied below
      // already has its settings loaded. The first use of a template also spends budget on
      // building it: a template of 3 objects placed twice costs 3 + 3 + 3 = 9.
      const GameObject& tmpl =
          template_in(engine_, scene_, templates_, it->get<std::string>(), chain_, budget_);
      spend(subtree_size(tmpl), path);
      made = &scene_.instantiate_unawakened(tmpl, parent);
      made->set_name(name);
      // Inside a template file the root of a placed copy is marked even when it has a parent; the
      // check after this branch marks only objects without one.
      if (as_template) scene_.mark_template(*made);
    } else {
      spend(1, path);
      made = &scene_.create_object(name, parent);
    }
    GameObject& o = *made;
    if (as_template && parent == nullptr) scene_.mark_template(o);
    LoadContext ctx = context(path, "");
    if (auto it = j.find("tag"); it != j.end()) {
      ctx.field = "tag";
      std::string tag;
      FieldType<std::string>::load(*it, tag, ctx);
      o.set_tag(tag);
    }
    if (auto it = j.find("layer"); it != j.end()) {
      ctx.field = "layer";
      int layer = 0;
      FieldType<int>::load(*it, layer, ctx);
      // Checked after loading, because any int passes the loader: 0 and 31 are accepted, -1 and 32
      // are refused.
      if (layer < 0 || layer > 31) ctx.fail("layer must be 0..31");
      o.set_layer(layer);
    }
    if (auto it = j.find("active"); it != j.end()) {
      ctx.field = "active";
      bool active = true;
      FieldType<bool>::load(*it, active, ctx);
      // Only the flag is stored during the build. Activation waits for activate_loaded, which
      // instantiate_scene_file calls once the whole file is built.
      o.active_self_raw(active);
    }
    if (auto it = j.find("position"); it != j.end()) {
      ctx.field = "position";
      Vec3 v;
      FieldType<Vec3>::load(*it, v, ctx);
      o.set_local_position(v);
    }
    if (auto it = j.find("rotation"); it != j.end()) {
      ctx.field = "rotation";
      Quat q;
      FieldType<Quat>::load(*it, q, ctx);
      o.set_local_rotation(q);
    }
    if (auto it = j.find("scale"); it != j.end()) {
      ctx.field = "scale";
      Vec3 v;
      FieldType<Vec3>::load(*it, v, ctx);
      o.set_local_scale(v);
    }
    if (auto it = j.find("components"); it != j.end()) {
      if (!it->is_array()) fail(path, "\"components\" must be a list");
      // For a placed template these come on top of the components copied from it, and only the
      // ones listed here are queued for the second pass.
      for (const Json& cj : *it) {
        if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string())
          fail(path, "component without a \"type\" string");
        const std::string type_name = cj["type"].get<std::string>();
        const TypeInfo* type = engine_.type(type_name);
        if (type == nullptr) fail(path, "unknown component type \"" + type_name + "\"");
        Component& c = scene_.attach(o, type->make(), type, false);
        if (auto e = cj.find("enabled"); e != cj.end()) {
          if (!e->is_boolean()) fail(path, type_name + ".enabled: expected true or false");
          c.set_enabled_raw(e->get<bool>());
        }
        pending_.push_back({&c, &cj, path});
      }
    }
    if (auto it = j.find("children"); it != j.end()) {
      if (!it->is_array()) fail(path, "\"children\" must be a list");
      for (const Json& ch : *it) create(ch, &o, path, as_template);
    }
    return o;
  }

  // Prepares what a field loader needs: names for its errors and two ways to look up objects. Both
  // lambdas capture this Builder, so the context must not be used after the Builder is gone.
  LoadContext context(const std::string& object_path, const std::string& field) {
    LoadContext ctx{engine_, file_, object_path, field, {}, {}};
    ctx.resolve = [this](const std::string& ref) { return resolve(ref); };
    ctx.resolve_template = [this](const std::string& name) -> GameObject* {
      // Passing chain_ means a field that refers to a template still being built is refused as a
      // loop, just like a placed copy.
      return &template_in(engine_, scene_, templates_, name, chain_, budget_);
    };
    return ctx;
  }

  GameObject* resolve(const std::string& ref) {
    // Paths are looked up among the objects of this file (scene or template).
    return find_path(file_roots_, ref);
  }

  // Second pass for one component: each key except type and enabled must be a registered field
  // with the setting role. Fields load in the order the JSON object yields them, so a loader
  // should not count on another field being set.
  void load_fields(const PendingComponent& p) {
    Component& c = *p.component;
    const TypeInfo& type = *c.type();
    LoadContext ctx = context(p.object_path, "");
    for (auto it = p.json->begin(); it != p.json->end(); ++it) {
      if (it.key() == "type" || it.key() == "enabled") continue;
      const FieldInfo* f = type.field(it.key());
      if (f == nullptr) fail(p.object_path, type.name + "." + it.key() + ": unknown field");
      if (f->role != FieldRole::setting)
        fail(p.object_path, type.name + "." + it.key() + ": a state field, not a scene setting");
      // Set before the load so that an error raised through ctx names this field.
      ctx.field = type.name + "." + it.key();
      // A value of an unexpected JSON type that a loader did not check still gets the
      // file, object and field named.
      try {
        f->load(c, *it, ctx);
      } catch (const Json::exception& e) {
        ctx.fail(e.what());
      }
    }
  }

 public:
  // Two-phase build so resolve() sees this file's roots: create, then load fields.
  std::vector<GameObject*> build(const Json& list, const std::string& file, bool as_template) {
    // Use a Builder for one build only: pending_ is not cleared, so a second call would load the
    // first file's fields again. build_into makes a fresh one each time.
    file_ = file;
    std::vector<GameObject*> roots;
    for (const Json& j : list) roots.push_back(&create(j, nullptr, "", as_template));
    // Until this line resolve has no roots to search. Setting them after the loop lets a component
    // on the first object refer to "/B" even if B is the last object in the file.
    file_roots_ = roots;
    for (auto& p : pending_) load_fields(p);
    return roots;
  }

 private:
  Engine& engine_;
  Scene& scene_;
  std::map<std::string, ObjRef>& templates_;
  // Ends with the template this Builder is building; empty when it builds a scene.
  TemplateChain chain_;
  // Held by reference so that objects made by nested builders count towards the same limit.
  ObjectBudget& budget_;
  std::string file_;
  std::vector<PendingComponent> pending_;
  std::vector<GameObject*> file_roots_;
};

// Accepts names such as "levels/cave_1": letters, digits, "_", "-" and "/", but no leading slash.
// No dot gets through, so a name cannot climb out of its folder or bring its own extension. The
// cast is needed because isalnum is undefined for negative char values.
bool valid_asset_name(const std::string& n) {
  if (n.empty() || n.find("..") != std::string::npos || n[0] == '/') return false;
  return std::all_of(n.begin(), n.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '/';
  });
}

std::vector<GameObject*> build_into(Engine& engine, Scene& scene,
                                    std::map<std::string, ObjRef>& templates, const Json& list,
                                    const std::string& file, bool as_template, TemplateChain chain,
                                    ObjectBudget& budget);

}  // namespace

namespace {
// Returns the cached template or builds it from its file. A cached reference whose object is gone
// yields null, and the template is then built again and its entry replaced.
GameObject& template_in(Engine& engine, Scene& scene, std::map<std::string, ObjRef>& templates,
                        const std::string& name, const TemplateChain& chain, ObjectBudget& budget) {
  if (auto it = templates.find(name); it != templates.end())
    if (GameObject* o = it->second.get()) return *o;
  if (!valid_asset_name(name)) throw SceneError("bad template name \"" + name + "\"");
  const std::string file = "templates/" + name + ".json";
  // A template enters the cache only when finished, so one still being built gets past the lookup
  // above and is caught here. If a places b and b places a, the message shows "a -> b -> a".
  if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
    std::string loop;
    for (const std::string& n : chain) loop += n + " -> ";
    throw SceneError(file + ": a template cannot contain a copy of itself (" + loop + name + ")");
  }
  // The chain holds the templates around this one, so 32 nested levels are allowed and the 33rd is
  // refused.
  if (chain.size() >= kMaxTemplateChain)
    throw SceneError(file + ": templates placed inside templates more than " +
                     std::to_string(kMaxTemplateChain) + " deep");
  TemplateChain inner = chain;
  inner.push_back(name);
  const Json j = read_json(engine.assets().resolve(file), file);
  if (!j.is_object() || !j.contains("object")) throw SceneError(file + ": needs an \"object\"");
  // Wrapped in a one-element list so that templates and scenes share build_into; this is also why
  // roots.front() exists below.
  Json list = Json::array({j["object"]});
  auto roots = build_into(engine, scene, templates, list, file, true, std::move(inner), budget);
  // Stored only after a complete build, so a template that failed is not found in the cache later.
  templates[name] = ObjRef(roots.front());
  return *roots.front();
}

std::vector<GameObject*> build_into(Engine& engine, Scene& scene,
                                    std::map<std::string, ObjRef>& templates, const Json& list,
                                    const std::string& file, bool as_template, TemplateChain chain,
                                    ObjectBudget& budget) {
  Builder b(engine, scene, templates, std::move(chain), budget);
  return b.build(list, file, as_template);
}
}  // namespace

// Starts with an empty chain and a fresh budget, so each call may make up to the full limit of
// objects.
GameObject& load_template(Engine& engine, const std::string& name) {
  ObjectBudget budget{"templates/" + name + ".json"};
  return template_in(engine, engine.scene(), engine.templates(), name, {}, budget);
}

SceneFile read_scene_file(Engine& engine, const std::string& name) {
  if (!valid_asset_name(name)) throw SceneError("bad scene name \"" + name + "\"");
  SceneFile f{name, "scenes/" + name + ".json", {}};
  f.json = read_json(engine.assets().resolve(f.file), f.file);
  if (!f.json.is_object() || !f.json.contains("objects") || !f.json["objects"].is_array())
    throw SceneError(f.file + ": needs an \"objects\" list");
  for (auto it = f.json.begin(); it != f.json.end(); ++it)
    if (it.key() != "objects") throw SceneError(f.file + ": unknown key \"" + it.key() + "\"");
  // Build it once in a scratch scene with no lifecycle calls: every type, field, value,
  // reference and template is checked before the running scene is replaced.
  Scene scratch(engine);
  // A separate cache keeps the engine's own from pointing at objects of the scratch scene, which
  // is destroyed on return.
  std::map<std::string, ObjRef> templates;
  ObjectBudget budget{f.file};
  build_into(engine, scratch, templates, f.json["objects"], f.file, false, {}, budget);
  return f;
}

// Pass a SceneFile that came from read_scene_file: the lookup of "objects" on const JSON does not
// check that the key exists.
void instantiate_scene_file(Engine& engine, const SceneFile& file) {
  // Cached templates belong to the scene being replaced, so they are dropped before the build can
  // find them.
  engine.templates().clear();
  ObjectBudget budget{file.file};
  auto roots = build_into(engine, engine.scene(), engine.templates(), file.json["objects"],
                          file.file, false, {}, budget);
  // Runs after the whole file is built, so code started by activation finds each object of the
  // file present with its fields loaded.
  for (GameObject* r : roots) engine.scene().activate_loaded(*r);
}

// ---- dump -------------------------------------------------------------------------------

Json dump_scene(const Engine& engine) {
  Json objects = Json::array();
  for (GameObject* o : engine.scene().all_objects()) {
    Json jo;
    jo["path"] = o->path();
    jo["name"] = o->name();
    jo["tag"] = o->tag();
    jo["layer"] = o->layer();
    jo["active"] = o->active_self();
    jo["active_in_hierarchy"] = o->active_in_hierarchy();
    jo["position"] = FieldType<Vec3>::dump(o->position());
    jo["rotation"] = FieldType<Quat>::dump(o->rotation());
    jo["local_position"] = FieldType<Vec3>::dump(o->local_position());
    jo["scale"] = FieldType<Vec3>::dump(o->local_scale());
    Json comps = Json::array();
    for (const Component* c : o->components()) {
      // Components no longer alive can still be in the list; they are left out of the dump.
      if (!c->alive()) continue;
      Json jc;
      jc["type"] = c->type_name();
      jc["enabled"] = c->enabled();
      Json fields = Json::object();
      // A component without type information is still listed, with an empty "fields" object.
      if (c->type() != nullptr)
        for (const FieldInfo& f : c->type()->fields) fields[f.name] = f.dump(*c);
      jc["fields"] = fields;
      comps.push_back(jc);
    }
    jo["components"] = comps;
    objects.push_back(jo);
  }
  Json out;
  out["scene"] = engine.scene_name();
  out["frame"] = engine.frame_count();
  out["game_time"] = engine.game_time();
  out["objects"] = objects;
  return out;
}

void write_dump(const Engine& engine, const std::filesystem::path& file) {
  try {
    // The JSON text is complete before write_output_file is called, so an error while dumping
    // comes before any writing. The argument 1 indents by one space per level.
    write_output_file(file, dump_scene(engine).dump(1) + "\n");
  } catch (const OutputFileError& e) {
    throw std::runtime_error(std::string("cannot write the dump: ") + e.what());
  }
}

}  // namespace ks
