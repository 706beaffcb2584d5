// Compares two scene dumps (keyswarm --dump) of the same session, one made by an older build
// and one by a newer one, for tools/replay_check.sh.
//
//   replay_compare OLD.json NEW.json [--map MAP.json] [--folders OLD_DIR NEW_DIR]
//
// MAP.json maps the names a newer build renamed, old name to new name, by kind:
//   {"fields": {"is_cube_roting": "is_cube_rolling"},   every field name (an object's key);
//              {"Painter.cam": "camera"}                or, as "TYPE.FIELD", only the fields
//                                                       of the components of that (old) type
//                                                       (a name other types keep or rename
//                                                       otherwise), before the plain names
//    "types": {"Touch_Ctrl": "RunController"},          component types ("type": ...)
//    "objects": {"Squard_cam": "square_camera"},        object names ("name": ...) and each
//                                                       part of an object path ("/A/B")
//    "methods": {"Do_Choose_Key": "choose_key"}}        methods a button calls ("call": ...)
// Each kind is optional. The map is applied to the older dump before the comparison; other
// strings (the game's texts) are left as they are. --folders names each session's own
// folder: a string that holds it (the data folder's path in a painting scene) holds
// "<SESSION>" instead in both dumps.
//
// Prints "same", or the first difference with where it is; exit status 0 when the dumps are
// the same, 1 when they differ, 2 on bad arguments or a file that cannot be read.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using Names = std::map<std::string, std::string>;
struct Map {
  Names fields, types, objects, methods;
};

Json read_json(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  try {
    return Json::parse(in);
  } catch (const Json::exception& e) {
    throw std::runtime_error(file + ": not JSON (" + e.what() + ")");
  }
}

std::string renamed(const Names& names, const std::string& name) {
  const auto it = names.find(name);
  return it == names.end() ? name : it->second;
}

// "/A/B/C" with each part renamed; other strings as they are.
std::string renamed_path(const Names& names, const std::string& text) {
  if (text.empty() || text.front() != '/') return text;
  std::string out;
  std::size_t at = 1;
  while (true) {
    const std::size_t end = text.find('/', at);
    out += '/';
    out += renamed(names, text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::string without_folder(std::string text, const std::string& folder) {
  if (folder.empty()) return text;
  for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 9))
    text.replace(at, folder.size(), "<SESSION>");
  return text;
}

// A field's new name: the map's name for it in components of `type`, else its plain name.
std::string renamed_field(const Names& fields, const std::string& type, const std::string& name) {
  if (!type.empty())
    if (const auto it = fields.find(type + "." + name); it != fields.end()) return it->second;
  return renamed(fields, name);
}

// The dump with the map's names and the session folder replaced; `key` is the field that
// holds `v` ("" in arrays); `type` is the component type whose fields `v` holds, if it does.
Json normalised(const Json& v, const Map& map, const std::string& folder,
                const std::string& key = "", const std::string& type = "") {
  if (v.is_object()) {
    Json out = Json::object();
    // A component: {"type": ..., "fields": {...}}.
    std::string own_type;
    if (const auto t = v.find("type"); t != v.end() && t->is_string() && v.contains("fields"))
      own_type = t->get<std::string>();
    for (const auto& [k, item] : v.items())
      out[renamed_field(map.fields, type, k)] =
          normalised(item, map, folder, k, k == "fields" ? own_type : "");
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(normalised(item, map, folder, key));
    return out;
  }
  if (v.is_string()) {
    std::string s = without_folder(v.get<std::string>(), folder);
    if (key == "type") return renamed(map.types, s);
    if (key == "name") return renamed(map.objects, s);
    if (key == "call") return renamed(map.methods, s);
    return renamed_path(map.objects, s);
  }
  return v;
}

std::string shown(const Json& v) {
  std::string s = v.dump();
  return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

// A readable name for an element of an array: the object's path or the component's type.
std::string element(const Json& v, std::size_t i) {
  std::string at = "[" + std::to_string(i) + "]";
  if (v.is_object()) {
    if (v.contains("path") && v["path"].is_string())
      at += " (" + v["path"].get<std::string>() + ")";
    else if (v.contains("type") && v["type"].is_string())
      at += " (" + v["type"].get<std::string>() + ")";
  }
  return at;
}

// The first difference between a and b under `where`; empty when they are the same.
std::string first_difference(const Json& a, const Json& b, const std::string& where) {
  if (a.type() != b.type() && !(a.is_number() && b.is_number()))
    return where + ": " + shown(a) + " before, " + shown(b) + " now";
  if (a.is_object()) {
    for (const auto& [k, item] : a.items()) {
      if (!b.contains(k)) return where + "." + k + ": there before, missing now";
      if (std::string d = first_difference(item, b[k], where + "." + k); !d.empty()) return d;
    }
    for (const auto& [k, item] : b.items())
      if (!a.contains(k)) return where + "." + k + ": missing before, " + shown(item) + " now";
    return {};
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (std::string d = first_difference(a[i], b[i], where + element(a[i], i)); !d.empty())
        return d;
    if (a.size() != b.size())
      return where + ": " + std::to_string(a.size()) + " elements before, " +
             std::to_string(b.size()) + " now";
    return {};
  }
  // Numbers compare by their text in the dump, so 1 and 1.0 differ as the files would.
  if (a.dump() != b.dump()) return where + ": " + shown(a) + " before, " + shown(b) + " now";
  return {};
}

int usage() {
  std::cerr << "usage: replay_compare OLD.json NEW.json [--map MAP.json] "
               "[--folders OLD_DIR NEW_DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  std::string map_file, old_folder, new_folder;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--map" && i + 1 < args.size()) {
      map_file = args[++i];
    } else if (args[i] == "--folders" && i + 2 < args.size()) {
      old_folder = args[++i];
      new_folder = args[++i];
    } else {
      return usage();
    }
  }
  try {
    Map map;
    if (!map_file.empty()) {
      const Json j = read_json(map_file);
      if (!j.is_object()) throw std::runtime_error(map_file + ": not an object");
      const std::pair<const char*, Names*> kinds[] = {{"fields", &map.fields},
                                                      {"types", &map.types},
                                                      {"objects", &map.objects},
                                                      {"methods", &map.methods}};
      for (const auto& [kind, names] : j.items()) {
        Names* into = nullptr;
        for (const auto& [k, n] : kinds)
          if (kind == k) into = n;
        if (into == nullptr || !names.is_object())
          throw std::runtime_error(map_file + ": \"" + kind +
                                   "\" is no object of fields, types, objects or methods");
        for (const auto& [from, to] : names.items()) {
          if (!to.is_string())
            throw std::runtime_error(map_file + ": " + kind + ": \"" + from +
                                     "\": the new name is not a string");
          (*into)[from] = to.get<std::string>();
        }
      }
    }
    const Json before = normalised(read_json(args[0]), map, old_folder);
    const Json now = normalised(read_json(args[1]), {}, new_folder);
    const std::string d = first_difference(before, now, "dump");
    if (d.empty()) {
      std::cout << "same\n";
      return 0;
    }
    std::cout << d << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "replay_compare: " << e.what() << "\n";
    return 2;
  }
}
