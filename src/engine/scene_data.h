// Scene files: reading, checking and instantiating them, and dumping a running scene.
//
// A scene is assets/scenes/<name>.json:
//   {"objects": [OBJECT, ...]}
// a template is assets/templates/<name>.json:
//   {"object": OBJECT}
// OBJECT:
//   {"name": "Cube", "tag": "key0", "layer": 0, "active": true,
//    "position": [x, y, z], "rotation": [x, y, z] (Euler degrees), "scale": [x, y, z],
//    "components": [{"type": "ScaleTween", "enabled": true, "target_size": [1, 1, 1]}, ...],
//    "children": [OBJECT, ...]}
// Component fields are the type's registered settings, by name. References to objects are
// paths inside the same file ("/Canvas/Start"), or {"template": "key0"} for a template.
// An OBJECT with "template": "name" is a copy of that template placed in the file: its
// "name" renames the copy, the other keys override its placement and flags, its
// "components" and "children" are added to the copy's own.
#pragma once

#include <filesystem>
#include <string>

#include "engine/engine.h"

namespace ks {

struct SceneFile {
  std::string name;  // "title"
  std::string file;  // "scenes/title.json"
  Json json;
};

// Reads and checks a scene file completely (types, fields, values, references, templates)
// without touching the running scene. Throws SceneError naming file, object and field.
SceneFile read_scene_file(Engine& engine, const std::string& name);
// Builds the checked scene in the engine's (empty) scene and runs awake / on_enable.
void instantiate_scene_file(Engine& engine, const SceneFile& file);
// Loads a template file into the current scene as a template object (cached per scene).
GameObject& load_template(Engine& engine, const std::string& name);

// The running scene as JSON: every object's path, name, tag, layer, active flags, world
// position, rotation (quaternion x, y, z, w) and scale, and each component's type, enabled
// flag and registered fields (settings and state) with their current values.
Json dump_scene(const Engine& engine);
void write_dump(const Engine& engine, const std::filesystem::path& file);

}  // namespace ks
