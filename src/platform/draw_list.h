// A frame's picture as plain data: what each camera draws and the widgets over them, in the
// order they are drawn. DrawListBuilder makes it from the scene (the walk over the objects,
// the light, the cameras' layer masks, the transparent items' order, the widgets, the text
// layout); a renderer backend only draws it (gl/render_gl.cpp), the null renderer only
// keeps it. Nothing here knows a graphics library.
//
// The list points into the scene (components, meshes, materials, textures): it is good for
// the frame it was built in, until the scene next changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/render.h"

namespace ks {

class Font;
class Text3D;

// Items [first, first + count) of one of the list's arrays.
struct DrawRange {
  std::uint32_t first = 0, count = 0;
  std::uint32_t end() const { return first + count; }
};

// One mesh renderer as a camera draws it.
struct MeshItem {
  const MeshRenderer* renderer = nullptr;
  Mesh* mesh = nullptr;                // never null
  const Material* material = nullptr;  // never null: the default Material when it has none
  Mat4 world{1.0f};                    // object to world
  // Distance of the object in front of the camera, along the camera's forward: transparent
  // items are drawn in decreasing depth (far to near).
  float depth = 0;
};

// A textured, coloured quad: a glyph of a 3D label (in the label's own plane) or a piece of
// a widget (in screen pixels, origin at the bottom-left).
struct DrawQuad {
  Vec3 corners[4];  // lower-left, lower-right, upper-right, upper-left
  Vec2 uv0, uv1;    // texture coordinates at the lower-left and upper-right corners
  Color color{1, 1, 1, 1};
  Texture* texture = nullptr;  // null: plain colour (ignored for glyphs)
  bool glyph = false;          // coverage from the font's glyph atlas, times the colour
};

// A 3D text label as a camera draws it: its glyph quads, placed by `world`, seen from both
// sides.
struct TextItem {
  const Text3D* label = nullptr;
  Mat4 world{1.0f};
  DrawRange glyphs;  // in DrawList::quads
};

// One camera's part of the frame, drawn in this order: the clear, the opaque items, the
// transparent items (far to near, without depth writes), the 3D labels.
struct CameraPass {
  const Camera* camera = nullptr;
  // The part of the camera's viewport that is on screen (never empty): where it clears and
  // draws, nothing outside it.
  PixelRect visible;
  ClearFlags clear = ClearFlags::color;
  Color background{0, 0, 0, 1};  // the clear colour (its alpha is not used)
  // World to the clip space of `visible`: the projection of the whole viewport, cut to the
  // visible part, so a viewport that hangs off screen is cut, not squeezed.
  Mat4 view_projection{1.0f};
  DrawRange opaque, transparent;  // in DrawList::meshes
  DrawRange texts;                // in DrawList::texts
};

struct DrawList {
  int width = 0, height = 0;  // the screen, pixels
  // The light: unit vector towards it, its colour and the ambient light.
  Vec3 to_light{0, 1, 0};
  Color light_color{1, 1, 1, 1}, ambient{0, 0, 0, 1};
  std::vector<CameraPass> cameras;  // in increasing depth, ties in scene order
  std::vector<MeshItem> meshes;     // the passes' items, pass after pass
  std::vector<TextItem> texts;      // the passes' labels, pass after pass
  std::vector<DrawQuad> quads;      // the labels' glyphs, then the widgets'
  // The widgets' quads, drawn over every camera's picture in this order (parents before
  // children, siblings in order), over the whole screen.
  DrawRange widgets;

  void clear();
};

// Makes a frame's DrawList from the scene, in two steps so that a frame that shows nothing
// new costs only the first: gather() finds what is drawn and the frame's key (everything
// the picture depends on), and build() lays out the texts and fills the list.
class DrawListBuilder {
 public:
  DrawListBuilder();
  ~DrawListBuilder();

  // Finds the active, enabled cameras (by depth), mesh renderers, 3D labels, the first Light
  // (or `fallback` when the scene has none) and the shown widgets in draw order (through the
  // WidgetEvents' list when the engine has one: it is walked again only when the scene's
  // structure changed), and this frame's key. `font` may be null (texts are not drawn).
  void gather(Engine& engine, const Lighting& fallback, const Font* font);
  // Whether this frame's key equals the kept one: the frame would draw the same pixels as
  // the frame it was kept from.
  bool same_as_kept() const;
  // Keeps this frame's key, to compare the next frames' with.
  void keep();
  // Lays out the texts gathered (font null: no text is drawn) and fills `out`.
  void build(Font* font, DrawList& out);
  // The scene is about to be cleared: forgets its objects (the kept key stays).
  void clear();

 private:
  struct Scratch;
  std::unique_ptr<Scratch> s_;
};

// The game's font from the assets (fonts/NotoSansSC-Subset.otf), as every renderer lays
// out texts with it; null, with one log line, when it cannot be read (texts then don't show).
std::unique_ptr<Font> open_game_font(Engine& engine);

}  // namespace ks
