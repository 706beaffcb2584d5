// 3D rendering: cameras, mesh renderers, materials, and the renderer backend that draws
// them (OpenGL 3.3 core or OpenGL ES 3.0; see window.h).
//
// World conventions: x right, y up, z forward (left-handed, as game engines do); a camera
// looks along its object's forward (+z) with its up (+y) at the top of its view. Screen
// points are pixels with the origin at the bottom-left corner, like touches.
//
// Each frame the renderer draws every active, enabled camera in order of increasing depth
// (ties in scene order) into its viewport, then the screen-space widgets (widgets.h) over
// everything. A camera draws the mesh renderers and 3D text labels whose object layer is in
// its culling mask: opaque ones first, then the transparent ones from far to near. That
// order is the frame's DrawList (draw_list.h), built from the scene without any graphics
// library; the renderer below draws the list.
//
// Materials: a MeshRenderer holds its material through a std::shared_ptr. A material given
// inline in scene data belongs to that renderer alone, and every copy of a template gets its
// own copy of the template's material, so recolouring one key never tints the others. Code
// that wants several renderers to share one material sets the same pointer on each
// (set_shared_material); changes then show on all of them.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/mesh.h"
#include "engine/reflect.h"
#include "engine/texture.h"
#include "platform/window.h"

namespace ks {

class Font;
class Engine;

// Colour multiplied with a main texture. `lit`: shaded by the scene light (otherwise the
// colour shows as is). Transparent when the colour's alpha is below 1 or `transparent` is
// set (for textures with see-through texels).
struct Material {
  Color color{1, 1, 1, 1};
  TexturePtr main_texture;  // null: plain colour
  bool lit = true;
  bool transparent = false;
  bool is_transparent() const { return transparent || color.a < 1.0f; }
};
using MaterialPtr = std::shared_ptr<Material>;

// Normalised viewport rectangle: x, y of the lower-left corner and width, height, as
// fractions of the screen. It may lie partly or wholly off screen (x = -1 is one screen
// width to the left): the part on screen is drawn, the projection is that of the whole
// rectangle, so nothing is squashed.
struct ViewRect {
  float x = 0, y = 0, w = 1, h = 1;
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// A rectangle in whole pixels (x, y of the lower-left corner).
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Which layers (0..31) a camera draws. Scene data: an integer bit mask (-1: every layer)
// or a list of layer numbers.
struct LayerMask {
  std::uint32_t bits = 0xFFFFFFFFu;
  bool contains(int layer) const {
    return layer >= 0 && layer < 32 && (bits & (1u << static_cast<unsigned>(layer))) != 0;
  }
};

// What a camera does to its viewport before drawing. Scene data: "color" (clear colour and
// depth), "depth" (keep the colour, clear depth), "nothing".
enum class ClearFlags { color, depth, nothing };

struct Ray {
  Vec3 origin{0, 0, 0};
  Vec3 direction{0, 0, 1};  // unit length
  Vec3 point(float distance) const { return origin + direction * distance; }
};

class Camera : public Component {
 public:
  // The main camera is the first active, enabled camera with `main` set or tagged
  // "MainCamera" (in scene order).
  bool main = false;
  float depth = 0;  // cameras are drawn in increasing depth
  bool orthographic = false;
  float orthographic_size = 5;  // half the view's height in world units
  float field_of_view = 60;     // vertical, degrees
  float near_clip = 0.3f, far_clip = 1000;
  ViewRect viewport;
  Color background_color{0.19f, 0.30f, 0.47f, 1};
  ClearFlags clear_flags = ClearFlags::color;
  LayerMask culling_mask;

  static Camera* main_camera(const Scene& scene);

  // Viewport in pixels of the current screen (may extend beyond it), and the part of it on
  // screen (empty when the viewport is wholly off screen).
  PixelRect pixel_rect() const;
  PixelRect visible_pixel_rect() const;
  // Width over height of the whole viewport.
  float aspect() const;
  Mat4 view_matrix() const;
  Mat4 projection_matrix() const;
  // Ray from the camera through a screen pixel (bottom-left origin). For a perspective
  // camera it starts at the near plane; for an orthographic one on the near plane too,
  // pointing along the camera's forward.
  Ray screen_point_to_ray(Vec2 pixel) const;
  // World point to screen: x, y in pixels (bottom-left origin), z = distance in front of
  // the camera along its forward, in world units (negative: behind).
  Vec3 world_to_screen_point(Vec3 world) const;
  // Screen pixel (x, y) at distance z in front of the camera to a world point.
  Vec3 screen_to_world_point(Vec3 screen) const;
};

class MeshRenderer : public Component {
 public:
  MeshPtr mesh;
  MaterialPtr material = std::make_shared<Material>();

  // This renderer's material (created if missing). Changing it changes this renderer only,
  // unless the same material was given to others with set_shared_material.
  Material& mat();
  void set_shared_material(MaterialPtr m) { material = std::move(m); }
};

// The scene light: one directional light plus ambient light, settings of the renderer.
struct Lighting {
  Vec3 direction{-0.3f, -1.0f, 0.5f};  // the way the light travels (normalised on use)
  Color color{0.85f, 0.85f, 0.85f, 1};
  Color ambient{0.45f, 0.45f, 0.45f, 1};
};

// The scene's light, when it has one: shines along its object's forward (+z). The first
// active, enabled Light of the scene replaces the renderer's Lighting while it exists.
class Light : public Component {
 public:
  Color color{0.85f, 0.85f, 0.85f, 1};
  Color ambient{0.45f, 0.45f, 0.45f, 1};
};

struct RenderStats {
  int cameras = 0;     // cameras drawn last frame
  int draw_calls = 0;  // GL draw calls last frame
  int meshes = 0;      // mesh renderers drawn (summed over cameras)
  int texture_uploads = 0;
  long mip_texels_uploaded = 0;  // texels of mip levels 1 and up sent last frame
  double upload_ms = 0;          // time spent uploading textures last frame
  double cpu_ms = 0;             // time spent in render() last frame (headless: until the GPU
                                 // finished the frame)
  bool drawn = false;            // the last frame was drawn (not kept from an earlier one)
};

// Which frames the renderer draws.
//   every_frame:  all of them (headless runs with --render, tests, benchmarks).
//   when_changed: a frame in which nothing drawn changed since the last drawn frame (no
//                 transform, mesh, material, texture, text, widget, camera, light or screen
//                 change) is not drawn again: the window keeps its last image. Windows.
//   on_request:   only the frames asked for with request_frame() (headless runs that write
//                 screenshots: the frames they write).
enum class FrameDrawing { every_frame, when_changed, on_request };

class Renderer : public Backend {
 public:
  Renderer(Engine& engine, const WindowOptions& options);
  ~Renderer() override;

  void render(Engine& engine) override;
  void scene_clearing(Engine& engine) override;
  std::size_t live_gpu_copies() const override;

  // The frame drawn last, as the player sees it: row 0 is the top row (as in PNG files),
  // alpha 255. An empty texture (and false) before the first frame. The second form reuses
  // the texture's memory (for screenshots every few frames).
  TexturePtr read_frame();
  bool read_frame(Texture& into);
  // Writes read_frame() as a PNG file; false (with a log line) when it cannot.
  bool write_screenshot(const std::filesystem::path& file);

  // The default: when_changed for a window, every_frame headless.
  void set_frame_drawing(FrameDrawing d) { drawing_ = d; }
  FrameDrawing frame_drawing() const { return drawing_; }
  // The next frame is drawn whatever the policy (a window uncovered, a screenshot to write).
  void request_frame() { requested_ = true; }

  // The window; waits for a context started in the background (see WindowOptions).
  Window& window();
  // Samples per pixel of the frame: 4 where a GPU draws, 0 (a plain frame, no multisampling)
  // where a software rasteriser does (llvmpipe, softpipe, SwiftShader); -1 before the first
  // frame.
  int samples();
  // The light used when the scene has no Light component.
  Lighting& lighting() { return lighting_; }
  const RenderStats& stats() const { return stats_; }
  // The UI font (nullptr when the font file could not be loaded; texts then do not draw).
  Font* font() { return font_.get(); }

  struct Impl;

 private:
  // Opens the window, makes its context current and builds the programs.
  void start_gl(const WindowOptions& options);
  // Waits for the context started in the background, if any, and makes it current here;
  // throws what stopped it from starting.
  void wait_for_gl();

  Engine& engine_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Font> font_;
  std::unique_ptr<Impl> impl_;
  Lighting lighting_;
  RenderStats stats_;
  FrameDrawing drawing_ = FrameDrawing::every_frame;
  bool requested_ = false;
  std::thread starter_;  // starting the context in the background; joined before any GL use
  std::exception_ptr start_error_;
};

// Registers the rendering and widget component types ("Camera", "MeshRenderer", "Light",
// "RectTransform", "Text", "Button", "Slider", "RawImage", "Text3D") and the mesh asset
// loader (.obj files). Safe to call more than once. Scenes with these components can then be
// loaded without a renderer (nothing is drawn).
void register_render_components(Engine& engine);

// Opens the window, creates the renderer as an engine backend, registers the component
// types, and adds the widget event handling (widgets.h). Attach the Input backend before
// this, so that widgets see each frame's touches right after they are published.
Renderer& attach_renderer(Engine& engine, WindowOptions options = {});

// Where a tap on an object lands: the centre of its widget rectangle, or its position seen
// by the main camera; nullopt when it is hidden or not in front of the camera.
std::optional<Vec2> screen_point_of(GameObject& o);

// Built-in mesh names used in scene data: "cube", "quad", "sphere".
MeshPtr builtin_mesh(const std::string& name);
// Reads a Wavefront OBJ file (v, vt, vn, f with any polygon; faces are fanned). Throws
// AssetError naming the file and line on bad input.
MeshPtr load_obj_mesh(const std::filesystem::path& file, const std::string& name);

// ---- scene data ----------------------------------------------------------------------

template <>
struct FieldType<ViewRect> {  // [x, y, w, h]
  static void load(const Json& j, ViewRect& v, LoadContext& ctx);
  static Json dump(const ViewRect& v);
  static void remap(ViewRect&, const RemapContext&) {}
};
template <>
struct FieldType<LayerMask> {
  static void load(const Json& j, LayerMask& v, LoadContext& ctx);
  static Json dump(const LayerMask& v) { return v.bits; }
  static void remap(LayerMask&, const RemapContext&) {}
};
template <>
struct FieldType<ClearFlags> {
  static void load(const Json& j, ClearFlags& v, LoadContext& ctx);
  static Json dump(const ClearFlags& v);
  static void remap(ClearFlags&, const RemapContext&) {}
};
template <>
struct FieldType<MeshPtr> {  // "cube", "quad", "sphere", an asset path ("meshes/key.obj"), null
  static void load(const Json& j, MeshPtr& v, LoadContext& ctx);
  static Json dump(const MeshPtr& v);
  static void remap(MeshPtr&, const RemapContext&) {}
};
template <>
struct FieldType<MaterialPtr> {
  // {"color": [r, g, b, a], "texture": "textures/x.png", "lit": true, "transparent": false}
  static void load(const Json& j, MaterialPtr& v, LoadContext& ctx);
  static Json dump(const MaterialPtr& v);
  // A template copy gets its own material.
  static void remap(MaterialPtr& v, const RemapContext&) {
    if (v) v = std::make_shared<Material>(*v);
  }
};

}  // namespace ks
