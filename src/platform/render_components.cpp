// Cameras, mesh renderers, their scene data, and attaching the renderer to an engine.
#include <algorithm>
#include <cmath>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/assets.h"
#include "engine/input.h"
#include "engine/json_file.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace ks {

// ---- Camera -------------------------------------------------------------------------

Camera* Camera::main_camera(const Scene& scene) {
  // The first tagged camera is only a fallback: the search goes on after finding it, because a
  // later camera with main set returns at once and wins over it.
  Camera* tagged = nullptr;
  for (GameObject* o : scene.all_objects()) {
    if (!o->active_in_hierarchy()) continue;
    for (Camera* c : o->get_all<Camera>()) {
      if (!c->enabled()) continue;
      if (c->main) return c;
      if (tagged == nullptr && o->compare_tag("MainCamera")) tagged = c;
    }
  }
  return tagged;
}

namespace {
struct RectF {
  float x, y, w, h;
};
// The viewport in pixels before any rounding, and possibly negative or beyond the screen. The
// aspect, picking and projection methods use it, so rounding to whole pixels never shifts a picked
// point or changes the shape of the picture.
RectF full_rect(const Camera& c) {
  const auto W = static_cast<float>(c.engine().screen_width());
  const auto H = static_cast<float>(c.engine().screen_height());
  return {c.viewport.x * W, c.viewport.y * H, c.viewport.w * W, c.viewport.h * H};
}
}  // namespace

PixelRect Camera::pixel_rect() const {
  // Both edges are rounded and the size is their difference, so viewports that touch share one
  // edge with no gap or overlap. On a screen 101 pixels wide, two halves meet at 50.5, which
  // rounds to 51: the left is 51 wide, the right 50.
  const RectF r = full_rect(*this);
  const int x0 = static_cast<int>(std::lround(r.x)), y0 = static_cast<int>(std::lround(r.y));
  const int x1 = static_cast<int>(std::lround(r.x + r.w));
  const int y1 = static_cast<int>(std::lround(r.y + r.h));
  return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect Camera::visible_pixel_rect() const {
  const PixelRect r = pixel_rect();
  // Clips to the screen. With x = -1 and w = 1 on a screen 800 wide, the right edge lands at 0, so
  // x1 <= x0 and the result is the empty rectangle.
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.w, engine().screen_width());
  const int y1 = std::min(r.y + r.h, engine().screen_height());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

float Camera::aspect() const {
  const RectF r = full_rect(*this);
  // A viewport without area counts as square, which keeps a division by zero out of the projection
  // matrix.
  return r.w > 0 && r.h > 0 ? r.w / r.h : 1.0f;
}

Mat4 Camera::view_matrix() const {
  const GameObject& o = object();
  // Built from position and rotation alone: the object's scale is left out, so a scaled camera
  // object does not stretch the view.
  const Mat4 world = glm::translate(Mat4(1.0f), o.position()) * glm::mat4_cast(o.rotation());
  // The camera looks along its +z; GL's eye space looks along -z.
  return glm::scale(Mat4(1.0f), Vec3(1, 1, -1)) * glm::inverse(world);
}

Mat4 Camera::projection_matrix() const {
  const float a = aspect();
  // Keeps near above zero and far beyond near whatever the scene data says; equal planes, or a
  // near plane of 0 in perspective, would make the matrix unusable and its inverse in
  // screen_point_to_ray meaningless.
  const float n = std::max(near_clip, 1e-4f), f = std::max(far_clip, n + 1e-3f);
  if (orthographic) {
    const float h = orthographic_size, w = orthographic_size * a;
    return glm::ortho(-w, w, -h, h, n, f);
  }
  // At 0 or 180 degrees the tangent behind the perspective matrix is zero or unbounded, hence the
  // limits.
  const float fov = std::clamp(field_of_view, 0.01f, 179.0f);
  return glm::perspective(glm::radians(fov), a, n, f);
}

Ray Camera::screen_point_to_ray(Vec2 pixel) const {
  const RectF r = full_rect(*this);
  // Maps the pixel to -1..1 across the whole viewport: with x = 0 and a width of 800, pixel 200
  // gives 200 / 800 * 2 - 1 = -0.5. A viewport without width uses its centre.
  const float nx = r.w > 0 ? (pixel.x - r.x) / r.w * 2.0f - 1.0f : 0.0f;
  const float ny = r.h > 0 ? (pixel.y - r.y) / r.h * 2.0f - 1.0f : 0.0f;
  const Mat4 inv = glm::inverse(projection_matrix() * view_matrix());
  // The same screen position on the near plane (-1) and the far plane (1), taken back to world
  // space. The division by w undoes the perspective; without it the two points would not lie on
  // the line of sight.
  Vec4 a = inv * Vec4(nx, ny, -1, 1), b = inv * Vec4(nx, ny, 1, 1);
  a /= a.w;
  b /= b.w;
  Ray ray;
  ray.origin = Vec3(a);
  const Vec3 d = Vec3(b) - Vec3(a);
  ray.direction = glm::length(d) > 0 ? glm::normalize(d) : object().forward();
  return ray;
}

Vec3 Camera::world_to_screen_point(Vec3 world) const {
  const RectF r = full_rect(*this);
  const Vec4 clip = projection_matrix() * view_matrix() * Vec4(world, 1);
  // In perspective, w is 0 for a point in the camera's own plane, so a tiny value stands in. It is
  // negative behind the camera, which mirrors x and y: callers must check z before trusting them.
  const float w = std::abs(clip.w) > 1e-12f ? clip.w : 1e-12f;
  const float nx = clip.x / w, ny = clip.y / w;
  // Measured from the camera's position, not from the near plane; screen_to_world_point takes z in
  // the same sense, so the two are inverses.
  const float z = glm::dot(world - object().position(), object().forward());
  return {r.x + (nx + 1) * 0.5f * r.w, r.y + (ny + 1) * 0.5f * r.h, z};
}

Vec3 Camera::screen_to_world_point(Vec3 screen) const {
  const Ray ray = screen_point_to_ray(Vec2(screen));
  const Vec3 fwd = object().forward();
  const float along = glm::dot(ray.direction, fwd);
  // The ray begins on the near plane, so the depth it already has is subtracted, and dividing by
  // along lengthens slanted rays. At the view's centre with near 0.3 and z = 5, the point is 4.7
  // along the ray.
  const float start = glm::dot(ray.origin - object().position(), fwd);
  if (std::abs(along) < 1e-9f) return ray.origin;
  return ray.point((screen.z - start) / along);
}

Material& MeshRenderer::mat() {
  // The pointer can be null, as set_shared_material accepts any, so the reference returned here is
  // made valid first.
  if (!material) material = std::make_shared<Material>();
  return *material;
}

// ---- meshes -------------------------------------------------------------------------

MeshPtr builtin_mesh(const std::string& name) {
  if (name == "cube") return make_cube_mesh();
  if (name == "quad") return make_quad_mesh();
  if (name == "sphere") return make_sphere_mesh();
  // Null is no error: the scene data loader then looks the name up as a mesh asset.
  return nullptr;
}

namespace {
// The game's meshes are a few kilobytes with at most 864 face corners (the heart).
constexpr std::size_t kMaxMeshFileBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxMeshCorners = 65536;
}  // namespace

MeshPtr load_obj_mesh(const std::filesystem::path& file, const std::string& name) {
  std::istringstream in;
  try {
    in.str(read_whole_file(file, kMaxMeshFileBytes));
  } catch (const FileError& e) {
    // Callers handle one error type: FieldType<MeshPtr>::load catches AssetError to report the
    // scene field.
    throw AssetError("cannot read mesh file " + file.string() + ": " + e.what());
  }
  std::vector<Vec3> vs, vns;
  std::vector<Vec2> vts;
  auto mesh = std::make_shared<Mesh>();
  mesh->name = name;
  // One output vertex per distinct (v, vt, vn) triple.
  std::map<std::tuple<int, int, int>, std::uint32_t> seen;
  bool any_normal = false, any_uv = false;
  // Counts corners over all faces, repeated ones included, so it bounds the index work as well as
  // the vertices.
  std::size_t corners = 0;
  std::string line;
  int line_no = 0;
  // Captures line_no by reference, so the message names the line being parsed. It always throws;
  // the code after a call relies on that.
  auto fail = [&](const std::string& why) {
    throw AssetError(file.string() + ":" + std::to_string(line_no) + ": " + why);
  };
  // Turns an OBJ index into a zero-based one: positive counts from 1, negative back from the
  // latest element. With 8 positions read, "3" gives 2, "-1" gives 7, and "0" and "9" fail. An
  // absent part gives -1. The count covers only elements read so far, so a face cannot refer to
  // later ones.
  auto index = [&](const std::string& s, std::size_t count) -> int {
    if (s.empty()) return -1;
    std::size_t used = 0;
    long v = 0;
    try {
      v = std::stol(s, &used);
    } catch (const std::exception&) {
      fail("bad index \"" + s + "\"");
    }
    // stol stops at the first character that is no digit, so "3x" would otherwise pass as 3.
    if (used != s.size()) fail("bad index \"" + s + "\"");
    const long n = static_cast<long>(count);
    const long i = v > 0 ? v - 1 : n + v;
    if (v == 0 || i < 0 || i >= n) fail("index " + s + " out of range");
    return static_cast<int>(i);
  };
  while (std::getline(in, line)) {
    ++line_no;
    std::istringstream ls(line);
    std::string tag;
    if (!(ls >> tag) || tag[0] == '#') continue;
    if (tag == "v" || tag == "vn") {
      Vec3 p;
      if (!(ls >> p.x >> p.y >> p.z)) fail("expected three numbers");
      (tag == "v" ? vs : vns).push_back(p);
    } else if (tag == "vt") {
      Vec2 t;
      if (!(ls >> t.x >> t.y)) fail("expected two numbers");
      vts.push_back(t);
    } else if (tag == "f") {
      std::vector<std::uint32_t> poly;
      std::string corner;
      while (ls >> corner) {
        if (++corners > kMaxMeshCorners)
          fail("more than " + std::to_string(kMaxMeshCorners) + " face corners");
        std::string parts[3];
        int k = 0;
        // Splits at the slashes and leaves absent parts empty: "5//2" becomes "5", "" and "2", a
        // corner with a normal but no texture coordinate.
        for (char c : corner) {
          if (c == '/') {
            if (++k > 2) fail("bad face corner \"" + corner + "\"");
          } else {
            parts[k] += c;
          }
        }
        const int vi = index(parts[0], vs.size());
        if (vi < 0) fail("face corner without a position");
        const int ti = index(parts[1], vts.size()), ni = index(parts[2], vns.size());
        const auto key = std::make_tuple(vi, ti, ni);
        auto it = seen.find(key);
        // A triple seen before reuses its vertex. The same position with another normal gets a new
        // one, which keeps hard edges sharp.
        if (it == seen.end()) {
          it = seen.emplace(key, static_cast<std::uint32_t>(mesh->positions.size())).first;
          mesh->positions.push_back(vs[static_cast<std::size_t>(vi)]);
          // One index addresses positions, uvs and normals alike, so absent values are filled with
          // zeros to keep the three arrays the same length.
          mesh->uvs.push_back(ti >= 0 ? vts[static_cast<std::size_t>(ti)] : Vec2(0));
          mesh->normals.push_back(ni >= 0 ? vns[static_cast<std::size_t>(ni)] : Vec3(0));
          any_uv |= ti >= 0;
          any_normal |= ni >= 0;
        }
        poly.push_back(it->second);
      }
      if (poly.size() < 3) fail("a face needs three corners");
      // Fans the polygon from its first corner: a quad gives (0, 1, 2) and (0, 2, 3). This fits
      // convex faces.
      for (std::size_t i = 1; i + 1 < poly.size(); ++i)
        mesh->indices.insert(mesh->indices.end(), {poly[0], poly[i], poly[i + 1]});
    }
  }
  if (mesh->indices.empty()) throw AssetError("mesh file " + file.string() + " has no faces");
  // An array holding nothing but filler is emptied, so the mesh reads as having no normals or uvs;
  // one with some real values keeps its zeros.
  if (!any_normal) mesh->normals.clear();
  if (!any_uv) mesh->uvs.clear();
  return mesh;
}

// ---- scene data ---------------------------------------------------------------------

void FieldType<ViewRect>::load(const Json& j, ViewRect& v, LoadContext& ctx) {
  if (!j.is_array() || j.size() != 4) ctx.fail("expected [x, y, width, height]");
  for (const Json& x : j)
    if (!x.is_number()) ctx.fail("expected [x, y, width, height] as numbers");
  v = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>(), j[3].get<float>()};
  // Only the size is restricted; a negative x or y is a valid viewport off screen.
  if (v.w < 0 || v.h < 0) ctx.fail("a viewport's width and height must not be negative");
}
Json FieldType<ViewRect>::dump(const ViewRect& v) {
  return Json::array({v.x, v.y, v.w, v.h});
}

void FieldType<LayerMask>::load(const Json& j, LayerMask& v, LoadContext& ctx) {
  if (j.is_number_integer()) {
    const auto x = j.get<std::int64_t>();
    // The upper bound admits every unsigned 32-bit mask, so what dump writes for all layers,
    // 4294967295, loads back like -1.
    if (x < -1 || x > 0xFFFFFFFFll) ctx.fail("a layer mask is -1 or 0 .. 4294967295");
    v.bits = x == -1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x);
    return;
  }
  if (!j.is_array()) ctx.fail("expected a layer mask: an integer or a list of layers");
  // Starts from no layers: [0, 2] gives 1 + 4 = 5, and an empty list draws nothing.
  v.bits = 0;
  for (const Json& l : j) {
    if (!l.is_number_integer() || l.get<int>() < 0 || l.get<int>() > 31)
      ctx.fail("layers are 0 .. 31");
    v.bits |= 1u << l.get<unsigned>();
  }
}

void FieldType<ClearFlags>::load(const Json& j, ClearFlags& v, LoadContext& ctx) {
  const std::string s = j.is_string() ? j.get<std::string>() : "";
  if (s == "color")
    v = ClearFlags::color;
  else if (s == "depth")
    v = ClearFlags::depth;
  else if (s == "nothing")
    v = ClearFlags::nothing;
  else
    ctx.fail("expected \"color\", \"depth\" or \"nothing\"");
}
Json FieldType<ClearFlags>::dump(const ClearFlags& v) {
  return v == ClearFlags::color ? "color" : v == ClearFlags::depth ? "depth" : "nothing";
}

void FieldType<MeshPtr>::load(const Json& j, MeshPtr& v, LoadContext& ctx) {
  if (j.is_null()) {
    v = nullptr;
    return;
  }
  if (!j.is_string()) ctx.fail("expected a mesh: \"cube\", \"quad\", \"sphere\" or a file");
  const std::string name = j.get<std::string>();
  // Built-in names come first, so they never reach the asset lookup.
  if (MeshPtr m = builtin_mesh(name)) {
    v = std::move(m);
    return;
  }
  try {
    v = ctx.engine.assets().get<Mesh>(name);
  } catch (const AssetError& e) {
    ctx.fail(e.what());
  }
}
Json FieldType<MeshPtr>::dump(const MeshPtr& v) {
  return v ? Json(v->name) : Json(nullptr);
}

void FieldType<MaterialPtr>::load(const Json& j, MaterialPtr& v, LoadContext& ctx) {
  if (!j.is_object()) ctx.fail("expected a material {\"color\": ..., \"texture\": ...}");
  // Filled from the defaults, not from v, so settings left out do not inherit earlier values and
  // no other renderer's material is touched.
  auto m = std::make_shared<Material>();
  const std::string field = ctx.field;
  for (const auto& [key, value] : j.items()) {
    // Extends the field path so that a failure names the setting, such as "material.color"; the
    // caller's path is put back after the loop.
    ctx.field = field + "." + key;
    if (key == "color")
      FieldType<Color>::load(value, m->color, ctx);
    else if (key == "texture")
      FieldType<TexturePtr>::load(value, m->main_texture, ctx);
    else if (key == "lit")
      FieldType<bool>::load(value, m->lit, ctx);
    else if (key == "transparent")
      FieldType<bool>::load(value, m->transparent, ctx);
    else
      ctx.fail("unknown material setting (known: color, texture, lit, transparent)");
  }
  ctx.field = field;
  v = std::move(m);
}
Json FieldType<MaterialPtr>::dump(const MaterialPtr& v) {
  if (!v) return nullptr;
  return Json{{"color", FieldType<Color>::dump(v->color)},
              {"texture", FieldType<TexturePtr>::dump(v->main_texture)},
              {"lit", v->lit},
              {"transparent", v->transparent}};
}

// ---- registration -------------------------------------------------------------------

void register_render_components(Engine& engine) {
  // Camera stands for the whole set: once it is registered, a repeated call does nothing.
  if (engine.type("Camera") != nullptr) return;
  engine.register_component<Camera>("Camera").settings(
      KS_FIELDS(Camera, main, depth, orthographic, orthographic_size, field_of_view, near_clip,
                far_clip, viewport, background_color, clear_flags, culling_mask));
  engine.register_component<MeshRenderer>("MeshRenderer")
      .settings(KS_FIELDS(MeshRenderer, mesh, material));
  engine.register_component<Light>("Light").settings(KS_FIELDS(Light, color, ambient));
  register_widget_components(engine);
  // A mesh loader set earlier is kept.
  if (!engine.assets().has_loader<Mesh>())
    engine.assets().set_loader<Mesh>(
        [](const std::filesystem::path& file, const std::string& name) {
          return load_obj_mesh(file, name);
        });
}

Renderer& attach_renderer(Engine& engine, WindowOptions options) {
  register_render_components(engine);
  auto r = std::make_unique<Renderer>(engine, options);
  // Taken before the move empties r; the renderer itself stays where it is, so the reference holds
  // while the engine keeps the backend.
  Renderer& ref = *r;
  engine.add_backend(std::move(r));
  if (engine.backend<WidgetEvents>() == nullptr)
    engine.add_backend(std::make_unique<WidgetEvents>());
  return ref;
}

// Where a scripted tap on an object lands: the centre of its widget rectangle, or its
// position seen by the main camera.
std::optional<Vec2> screen_point_of(GameObject& o) {
  if (!o.active_in_hierarchy()) return std::nullopt;  // a hidden widget cannot be tapped
  if (auto* rt = o.get<RectTransform>()) {
    // Lays out from the root first, so the corners do not depend on a layout from an earlier
    // frame.
    rt->layout_from_root();
    Vec2 corners[4];
    rt->screen_corners(corners);
    // Corners 0 and 2 are opposite, so their midpoint is the centre even when the widget is
    // rotated.
    return (corners[0] + corners[2]) * 0.5f;
  }
  if (Camera* cam = Camera::main_camera(o.scene())) {
    const Vec3 p = cam->world_to_screen_point(o.position());
    // Rejects points behind the camera, whose mirrored x and y would look plausible. A point in
    // front may still lie outside the screen.
    if (p.z > 0) return Vec2(p.x, p.y);
  }
  return std::nullopt;
}

}  // namespace ks
