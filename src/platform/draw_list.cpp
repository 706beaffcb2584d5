// Building a frame's DrawList from the scene: the walk over the objects, the frame key, the
// text layout and the quads of labels and widgets. No graphics library here.
#include "platform/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/assets.h"
#include "platform/text.h"
#include "platform/widgets.h"

namespace ks {

// Text layout on behalf of the list: the laid-out glyphs are kept in the text components.
struct WidgetPainter {
  // Lays a widget's text out again only when an input of the layout has changed, and returns
  // whether it did. A new atlas generation counts as a change, because the glyphs hold texture
  // coordinates into the atlas they were laid out with. A further input to font.layout() has to be
  // remembered and compared here, or the old glyphs stay on screen.
  static bool relayout(Text& t, Font& font, int px, Vec2 box) {
    if (t.laid_text_ == t.text && t.laid_size_ == px && t.laid_box_ == box &&
        t.laid_align_ == t.alignment && t.laid_spacing_ == t.line_spacing &&
        t.layout_.atlas_generation == font.atlas_generation())
      return false;
    font.layout(t.text, px, box.x, box.y, t.alignment, t.line_spacing, t.layout_);
    t.laid_text_ = t.text;
    t.laid_size_ = px;
    t.laid_box_ = box;
    t.laid_align_ = t.alignment;
    t.laid_spacing_ = t.line_spacing;
    return true;
  }
  // The pixel size is not among the remembered inputs: build() passes the constant kText3DPixels
  // and applies a label's own size later, as a scale on the glyphs. With a varying px this would
  // keep stale layouts.
  static bool relayout(Text3D& t, Font& font, int px) {
    if (t.laid_text_ == t.text && t.laid_align_ == t.alignment &&
        t.laid_spacing_ == t.line_spacing && t.layout_.atlas_generation == font.atlas_generation())
      return false;
    font.layout(t.text, px, 0, 0, t.alignment, t.line_spacing, t.layout_);
    t.laid_text_ = t.text;
    t.laid_align_ = t.alignment;
    t.laid_spacing_ = t.line_spacing;
    return true;
  }
  static const TextLayout& layout_of(const Text& t) { return t.layout_; }
  static const TextLayout& layout_of(const Text3D& t) { return t.layout_; }
};

namespace {

// Pixels per em at which 3D labels are rasterised.
constexpr int kText3DPixels = 64;

Color multiply(Color a, Color b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// Maps the NDC of a whole viewport onto the NDC of its visible part, so a viewport that
// hangs off the screen is cut, not squeezed.
Mat4 viewport_crop(const PixelRect& full, const PixelRect& vis) {
  // vis must not be empty, as its size is the divisor; build() skips such cameras. Take full at x
  // -100, 200 wide, and vis at x 0, 100 wide: the scale is 2 and the offset (2 * -100 + 200) / 100
  // - 1 = -1. The viewport's centre, NDC 0, lands on -1, the left edge of the visible part, and
  // its right edge stays at 1.
  Mat4 m(1.0f);
  const float sx = static_cast<float>(full.w) / static_cast<float>(vis.w);
  const float sy = static_cast<float>(full.h) / static_cast<float>(vis.h);
  m[0][0] = sx;
  m[1][1] = sy;
  m[3][0] = (2.0f * static_cast<float>(full.x - vis.x) + static_cast<float>(full.w)) /
                static_cast<float>(vis.w) -
            1.0f;
  m[3][1] = (2.0f * static_cast<float>(full.y - vis.y) + static_cast<float>(full.h)) /
                static_cast<float>(vis.h) -
            1.0f;
  return m;
}

// Everything a frame's picture depends on, word by word: two frames with equal keys draw the
// same pixels, so a frame whose key equals the last drawn one's need not be drawn again.
struct FrameKey {
  std::vector<std::uint32_t> words;
  void word(std::uint32_t v) { words.push_back(v); }
  void wide(std::uint64_t v) {
    word(static_cast<std::uint32_t>(v));
    word(static_cast<std::uint32_t>(v >> 32));
  }
  void ptr(const void* p) { wide(reinterpret_cast<std::uintptr_t>(p)); }
  void num(float f) {
    std::uint32_t bits;  // (no std::bit_cast in the browser build's standard library)
    // Bits are compared, not values: 0.0 and -0.0 give different keys, which costs at most a
    // redraw, while a NaN with the same bits equals itself and does not force a redraw every
    // frame.
    std::memcpy(&bits, &f, sizeof bits);
    word(bits);
  }
  void vec(Vec2 v) { num(v.x), num(v.y); }
  void color(const Color& c) { num(c.r), num(c.g), num(c.b), num(c.a); }
  void mat(const Mat4& m) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) num(m[c][r]);
  }
  void text(const std::string& t) {
    // The length comes first because the last word is padded with zeros: without it "ab" and "ab"
    // plus a zero byte would give the same words. Five bytes take three words: the length, four
    // bytes, then one byte with padding.
    word(static_cast<std::uint32_t>(t.size()));
    for (std::size_t i = 0; i < t.size(); i += 4) {
      std::uint32_t w = 0;
      std::memcpy(&w, t.data() + i, std::min<std::size_t>(4, t.size() - i));
      word(w);
    }
  }
  void texture(const Texture* t) {
    ptr(t);
    if (t == nullptr) return;
    word(static_cast<std::uint32_t>(t->width())), word(static_cast<std::uint32_t>(t->height()));
    // The pointer and size cannot show new pixels in the same Texture; the upload count can.
    wide(t->upload_count());
  }
};

// Walks one root depth-first with an explicit stack. light is carried from root to root, so the
// first enabled Light in scene order wins. The other lists are appended to, so the caller clears
// them before the first root.
void collect_3d(GameObject& root, std::vector<GameObject*>& stack, std::vector<Camera*>& cams,
                std::vector<MeshRenderer*>& rends, std::vector<Text3D*>& texts, Light*& light) {
  stack.clear();
  stack.push_back(&root);
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    // Skips the children too, as they are pushed further down: an inactive object hides its whole
    // subtree.
    if (!o->active_self() || !o->alive()) continue;
    for (Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      if (auto* cam = dynamic_cast<Camera*>(c))
        cams.push_back(cam);
      else if (auto* r = dynamic_cast<MeshRenderer*>(c))
        rends.push_back(r);
      else if (auto* t = dynamic_cast<Text3D*>(c))
        texts.push_back(t);
      else if (auto* l = dynamic_cast<Light*>(c); l != nullptr && light == nullptr)
        light = l;
    }
    const auto& ch = o->children();
    // Pushed last to first so that the first child is popped first; scene order depends on it.
    // With children A and B, A and its descendants are visited before B.
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
  }
}

// What the widgets of a frame draw, for its frame key.
void add_widget_keys(FrameKey& k, const std::vector<GameObject*>& widgets) {
  // Mirrors the widget part of build(), with the same tests for a missing RectTransform and for
  // dead or disabled components. A widget property that build() starts to use has to be added
  // here, or a change to it alone leaves the old picture on screen.
  for (const GameObject* o : widgets) {
    const RectTransform* rt = o->get<RectTransform>();
    if (rt == nullptr) continue;
    k.ptr(o);
    k.mat(rt->local_to_screen());
    k.vec(rt->rect().min), k.vec(rt->rect().size);
    const Button* button = o->get<Button>();
    for (const Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      k.ptr(c);
      if (const auto* img = dynamic_cast<const RawImage*>(c)) {
        k.color(img->color);
        if (button != nullptr && button->enabled()) k.color(button->current_tint());
        k.texture(img->texture.get());
      } else if (const auto* sl = dynamic_cast<const Slider*>(c)) {
        k.num(sl->normalized_value());
        k.color(sl->track_color), k.color(sl->fill_color), k.color(sl->handle_color);
      } else if (const auto* tx = dynamic_cast<const Text*>(c)) {
        k.text(tx->text);
        k.word(static_cast<std::uint32_t>(tx->font_size));
        k.word(static_cast<std::uint32_t>(tx->alignment));
        k.num(tx->line_spacing);
        k.color(tx->color);
      }
    }
  }
}

std::uint32_t size32(std::size_t n) {
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void DrawList::clear() {
  cameras.clear();
  meshes.clear();
  texts.clear();
  quads.clear();
  widgets = {};
}

// What gather() found, for build(); per-frame lists whose memory is kept.
struct DrawListBuilder::Scratch {
  int width = 1, height = 1;
  Lighting light;
  std::vector<GameObject*> stack;
  std::vector<Camera*> cameras;
  std::vector<MeshRenderer*> renderers;
  std::vector<Mat4> renderer_worlds;  // of renderers[i]
  std::vector<Text3D*> labels;
  std::vector<Mat4> label_worlds;  // of labels[i]
  std::vector<GameObject*> widgets;
  FrameKey key, kept;  // this frame's, the kept frame's
  // build()'s scratch
  std::vector<Vec3> positions;         // of renderers[i]
  std::vector<DrawRange> label_quads;  // of labels[i]
  std::vector<MeshItem> transparent;
};

DrawListBuilder::DrawListBuilder() : s_(std::make_unique<Scratch>()) {}
DrawListBuilder::~DrawListBuilder() = default;

void DrawListBuilder::gather(Engine& engine, const Lighting& fallback, const Font* font) {
  Scratch& s = *s_;
  s.width = std::max(engine.screen_width(), 1);
  s.height = std::max(engine.screen_height(), 1);

  // What is drawn, in scene order.
  s.cameras.clear();
  s.renderers.clear();
  s.labels.clear();
  Light* light = nullptr;
  for (GameObject* root : engine.scene().roots())
    collect_3d(*root, s.stack, s.cameras, s.renderers, s.labels, light);
  s.light = fallback;
  if (light != nullptr) s.light = {light->object().forward(), light->color, light->ambient};
  std::stable_sort(s.cameras.begin(), s.cameras.end(),
                   [](const Camera* a, const Camera* b) { return a->depth < b->depth; });
  if (auto* events = engine.backend<WidgetEvents>())
    s.widgets = events->widgets(engine);
  else
    collect_widgets(engine.scene(), s.widgets);

  // The frame's key.
  FrameKey& k = s.key;
  const Lighting& lit = s.light;
  k.words.clear();
  k.word(static_cast<std::uint32_t>(s.width)), k.word(static_cast<std::uint32_t>(s.height));
  // If the layouts in build() change the generation, this key still holds the earlier value. The
  // next frame's key then differs, so texts that build() left out as stale are laid out again and
  // drawn.
  k.wide(font ? font->atlas_generation() : 0);
  k.num(lit.direction.x), k.num(lit.direction.y), k.num(lit.direction.z);
  k.color(lit.color), k.color(lit.ambient);
  for (const Camera* cam : s.cameras) {
    if (!cam->object().active_in_hierarchy()) continue;
    const PixelRect full = cam->pixel_rect(), vis = cam->visible_pixel_rect();
    if (vis.empty()) continue;
    k.ptr(cam);
    for (int v : {full.x, full.y, full.w, full.h, vis.x, vis.y, vis.w, vis.h})
      k.word(static_cast<std::uint32_t>(v));
    k.word(static_cast<std::uint32_t>(cam->clear_flags)), k.color(cam->background_color);
    k.word(cam->culling_mask.bits);
    k.mat(cam->projection_matrix() * cam->view_matrix());
    const Vec3 p = cam->object().position(), f = cam->object().forward();
    k.num(p.x), k.num(p.y), k.num(p.z), k.num(f.x), k.num(f.y), k.num(f.z);
  }
  s.renderer_worlds.clear();
  for (const MeshRenderer* r : s.renderers) {
    k.ptr(r);
    k.ptr(r->mesh.get());
    if (r->mesh) k.wide(r->mesh->revision);
    k.ptr(r->material.get());
    if (const Material* m = r->material.get()) {
      k.color(m->color), k.word(m->lit ? 1u : 0u), k.word(m->transparent ? 1u : 0u);
      k.texture(m->main_texture.get());
    }
    k.word(static_cast<std::uint32_t>(r->object().layer()));
    s.renderer_worlds.push_back(r->object().local_to_world());
    k.mat(s.renderer_worlds.back());
  }
  s.label_worlds.clear();
  for (const Text3D* t : s.labels) {
    k.ptr(t);
    k.text(t->text);
    k.word(static_cast<std::uint32_t>(t->alignment)), k.num(t->line_spacing), k.num(t->size);
    k.color(t->color);
    k.word(static_cast<std::uint32_t>(t->object().layer()));
    s.label_worlds.push_back(t->object().local_to_world());
    k.mat(s.label_worlds.back());
  }
  add_widget_keys(k, s.widgets);
}

bool DrawListBuilder::same_as_kept() const {
  return s_->key.words == s_->kept.words;
}

void DrawListBuilder::keep() {
  // Swapping avoids a copy and lets the next gather() reuse the other vector's memory. Afterwards
  // key holds the words of the previously kept frame, so same_as_kept() says nothing about the
  // current frame until gather() has run again.
  std::swap(s_->key, s_->kept);
}

void DrawListBuilder::clear() {
  // Drops the pointers so that none outlives its object. The kept key can stay, since its pointers
  // are numbers to compare and are never followed.
  s_->cameras.clear();
  s_->renderers.clear();
  s_->labels.clear();
  s_->widgets.clear();
}

void DrawListBuilder::build(Font* font, DrawList& out) {
  Scratch& s = *s_;
  const int W = s.width, H = s.height;
  out.clear();
  out.width = W;
  out.height = H;
  const Lighting& lit = s.light;
  // The light's direction is the way it shines, hence the minus sign: (0, -2, 0) becomes (0, 1,
  // 0). A zero direction cannot be normalised, so straight up stands in for it.
  out.to_light = glm::length(lit.direction) > 0 ? -glm::normalize(lit.direction) : Vec3(0, 1, 0);
  out.light_color = lit.color;
  out.ambient = lit.ambient;

  // Lay out every text first, so the glyph atlas is complete before any glyph is placed.
  const float cs = canvas_scale(W, H);
  if (font != nullptr) {
    for (Text3D* t : s.labels) WidgetPainter::relayout(*t, *font, kText3DPixels);
    // Widget text is laid out in scaled pixels. With a canvas scale of 1.5, font size 30 becomes
    // 45 px and a 100 by 40 rect becomes a box of 150 by 60.
    for (GameObject* o : s.widgets)
      if (auto* t = o->get<Text>(); t != nullptr && t->enabled())
        if (auto* rt = o->get<RectTransform>())
          WidgetPainter::relayout(
              *t, *font, static_cast<int>(std::lround(static_cast<float>(t->font_size) * cs)),
              rt->rect().size * cs);
  }

  // The labels' glyphs in their own planes, once for every camera that sees them.
  s.label_quads.assign(s.labels.size(), DrawRange{});
  if (font != nullptr) {
    for (std::size_t i = 0; i < s.labels.size(); ++i) {
      const Text3D& t = *s.labels[i];
      const TextLayout& lay = WidgetPainter::layout_of(t);
      // The range stays empty for a label left out here, and the passes skip a count of 0. A label
      // laid out before the atlas generation changed is among them, since its texture coordinates
      // may no longer match the atlas.
      if (lay.atlas_generation != font->atlas_generation() || lay.glyphs.empty()) continue;
      // Scales one line to t.size in the label's plane. With size 0.5 and a line height of 80 px,
      // k is 0.00625 and a glyph 40 px tall becomes 0.25 tall. The floor of 1 avoids a division by
      // zero.
      const float k = t.size / std::max(lay.line_height, 1.0f);
      s.label_quads[i] = {size32(out.quads.size()), size32(lay.glyphs.size())};
      for (const PlacedGlyph& g : lay.glyphs)
        out.quads.push_back({{{g.x0 * k, g.y0 * k, 0},
                              {g.x1 * k, g.y0 * k, 0},
                              {g.x1 * k, g.y1 * k, 0},
                              {g.x0 * k, g.y1 * k, 0}},
                             {g.u0, g.v0},
                             {g.u1, g.v1},
                             t.color,
                             nullptr,
                             true});
    }
  }

  // The cameras' passes.
  static const Material kDefault{};
  s.positions.clear();
  for (const MeshRenderer* r : s.renderers)
    s.positions.push_back(r->mesh ? r->object().position() : Vec3(0));
  for (Camera* cam : s.cameras) {
    if (!cam->object().active_in_hierarchy()) continue;
    const PixelRect full = cam->pixel_rect(), vis = cam->visible_pixel_rect();
    if (vis.empty()) continue;
    CameraPass pass;
    pass.camera = cam;
    pass.visible = vis;
    pass.clear = cam->clear_flags;
    pass.background = cam->background_color;
    const Mat4 view = cam->view_matrix();
    pass.view_projection = viewport_crop(full, vis) * cam->projection_matrix() * view;
    const Vec3 cam_pos = cam->object().position();
    const Vec3 cam_fwd = cam->object().forward();

    // Opaque items in scene order, then the transparent ones from far to near.
    pass.opaque.first = size32(out.meshes.size());
    // Transparent items wait in their own list so that the pass's opaque items form one unbroken
    // range; they are sorted and appended behind it. Each camera sorts afresh, because depth
    // depends on where it stands and looks.
    s.transparent.clear();
    for (std::size_t i = 0; i < s.renderers.size(); ++i) {
      const MeshRenderer* r = s.renderers[i];
      if (!r->mesh || !cam->culling_mask.contains(r->object().layer())) continue;
      const Material* m = r->material ? r->material.get() : &kDefault;
      // Distance along the view axis, not in a straight line: an object at offset (3, 0, -4) from
      // a camera looking along (0, 0, -1) has depth 4, not 5. Behind the camera it is negative.
      const float d = glm::dot(s.positions[i] - cam_pos, cam_fwd);
      (m->is_transparent() ? s.transparent : out.meshes)
          .push_back({r, r->mesh.get(), m, s.renderer_worlds[i], d});
    }
    pass.opaque.count = size32(out.meshes.size()) - pass.opaque.first;
    std::stable_sort(s.transparent.begin(), s.transparent.end(),
                     [](const MeshItem& a, const MeshItem& b) { return a.depth > b.depth; });
    pass.transparent = {size32(out.meshes.size()), size32(s.transparent.size())};
    out.meshes.insert(out.meshes.end(), s.transparent.begin(), s.transparent.end());

    pass.texts.first = size32(out.texts.size());
    for (std::size_t i = 0; i < s.labels.size(); ++i) {
      const Text3D* t = s.labels[i];
      if (s.label_quads[i].count == 0 || !cam->culling_mask.contains(t->object().layer())) continue;
      out.texts.push_back({t, s.label_worlds[i], s.label_quads[i]});
    }
    pass.texts.count = size32(out.texts.size()) - pass.texts.first;
    out.cameras.push_back(pass);
  }

  // Widgets over everything, in hierarchy order, in screen pixels.
  out.widgets.first = size32(out.quads.size());
  for (GameObject* o : s.widgets) {
    const RectTransform* rt = o->get<RectTransform>();
    if (rt == nullptr) continue;
    const Mat4 m = rt->local_to_screen();
    const Rect& rc = rt->rect();
    // a is the lower-left and b the upper-right corner in the rect's own units. All four corners
    // go through the matrix, so a rotated widget is drawn rotated.
    auto quad = [&](Vec2 a, Vec2 b, Vec2 uv0, Vec2 uv1, Color c, Texture* tex, bool glyph) {
      const Vec4 q[4] = {{a.x, a.y, 0, 1}, {b.x, a.y, 0, 1}, {b.x, b.y, 0, 1}, {a.x, b.y, 0, 1}};
      DrawQuad& d = out.quads.emplace_back();
      for (int i = 0; i < 4; ++i) d.corners[i] = Vec3(m * q[i]);
      d.uv0 = uv0;
      d.uv1 = uv1;
      d.color = c;
      d.texture = tex;
      d.glyph = glyph;
    };
    const Button* button = o->get<Button>();
    for (Component* c : o->components()) {
      if (!c->alive() || !c->enabled()) continue;
      if (auto* img = dynamic_cast<RawImage*>(c)) {
        Color col = img->color;
        if (button != nullptr && button->enabled()) col = multiply(col, button->current_tint());
        // Texture row 0 is the image's top row: v = 0 at the top edge.
        quad(rc.min, rc.max(), {0, 1}, {1, 0}, col, img->texture.get(), false);
      } else if (auto* sl = dynamic_cast<Slider*>(c)) {
        const float t = sl->normalized_value();
        const float h = rc.size.y;
        // The track takes the middle 30 percent of the height: for h = 20 it runs from 7 to 13
        // above the lower edge.
        const Vec2 track0{rc.min.x, rc.min.y + h * 0.35f}, track1{rc.max().x, rc.min.y + h * 0.65f};
        quad(track0, track1, {0, 0}, {1, 1}, sl->track_color, nullptr, false);
        quad(track0, {rc.min.x + rc.size.x * t, track1.y}, {0, 0}, {1, 1}, sl->fill_color, nullptr,
             false);
        // The handle is a square of side h centred on the value, so at t = 0 or 1 half of it
        // reaches beyond the rect. It is added last, to lie over the track and the fill.
        const float hx = rc.min.x + rc.size.x * t;
        quad({hx - h * 0.5f, rc.min.y}, {hx + h * 0.5f, rc.max().y}, {0, 0}, {1, 1},
             sl->handle_color, nullptr, false);
      } else if (auto* tx = dynamic_cast<Text*>(c)) {
        if (font == nullptr) continue;
        const TextLayout& lay = WidgetPainter::layout_of(*tx);
        if (lay.atlas_generation != font->atlas_generation()) continue;
        // Glyph positions are in scaled pixels but rc is not: with a scale of 1.5, a glyph at x 45
        // lies 30 units from rc.min.
        const float inv = 1.0f / cs;
        for (const PlacedGlyph& g : lay.glyphs)
          quad(rc.min + Vec2(g.x0, g.y0) * inv, rc.min + Vec2(g.x1, g.y1) * inv, {g.u0, g.v0},
               {g.u1, g.v1}, tx->color, nullptr, true);
      }
    }
  }
  out.widgets.count = size32(out.quads.size()) - out.widgets.first;
}

// ---- The game's font ------------------------------------------------------------------

std::unique_ptr<Font> open_game_font(Engine& engine) {
  const std::filesystem::path font_file =
      engine.assets().root() / "fonts" / "NotoSansSC-Subset.otf";
  try {
    return std::make_unique<Font>(font_file);
  } catch (const FontError& e) {
    // A font that cannot be read does not stop the game: the caller gets null, which gather() and
    // build() accept.
    engine.log().error(std::string("texts will not show: ") + e.what());
    return nullptr;
  }
}

}  // namespace ks
