// Screen-space widgets: scene objects placed on the screen by a RectTransform, drawn over
// the 3D views in hierarchy order (parents before children, siblings in order), and 3D
// text labels placed in the world.
//
// Canvas space. Widgets are laid out in canvas units: a reference screen of 1080 x 1920
// scaled uniformly to fit the real screen (scale = min(width / 1080, height / 1920)), so
// the canvas is 1080 wide and 1920 high or larger in one direction. The origin is the
// bottom-left corner of the screen, y up. A widget object's transform lives in canvas
// space: its world position is its pivot in canvas units, and its local scale and rotation
// scale and turn it about its pivot (children too), so the game can move, grow and shrink
// widgets through their objects.
//
// RectTransform (as in common game engines): the anchors are fractions of the parent's
// rectangle (the parent widget's, or the whole canvas when the parent has no RectTransform);
// with both anchors at one point the widget has a fixed size `size_delta` and its pivot sits
// `anchored_position` away from that point; with spread anchors the widget stretches and
// `size_delta` is added to the anchors' span. The layout writes the object's local position
// from these; a move of the object by code is folded back into `anchored_position`.
//
// Touches. A press is a touch that begins on an interactable button or slider (the topmost
// one drawn there); a click is the release of that touch over the same button. An image or
// text that blocks touches shields what is drawn under it; a full-screen panel
// (RawImage::takes_all_touches) shields everything drawn under it while it is shown, over
// the whole screen, however it is scaled at the moment. Touches are also delivered to the
// game as usual: widgets do not hide them (ask over_widget()), except under a full-screen
// panel: while one is shown the widget events take every finger from the game (Input::take),
// so no reader of raw touches acts behind it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/reflect.h"
#include "engine/texture.h"
#include "platform/text.h"

namespace ks {

inline constexpr float kReferenceWidth = 1080, kReferenceHeight = 1920;
// Canvas units to pixels for a screen size.
float canvas_scale(int screen_width, int screen_height);

// An axis-aligned rectangle: lower-left corner and size.
struct Rect {
  Vec2 min{0, 0}, size{0, 0};
  Vec2 max() const { return min + size; }
  Vec2 center() const { return min + size * 0.5f; }
  bool contains(Vec2 p) const {
    return p.x >= min.x && p.y >= min.y && p.x <= min.x + size.x && p.y <= min.y + size.y;
  }
};

class RectTransform : public Component {
 public:
  Vec2 anchor_min{0.5f, 0.5f}, anchor_max{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 anchored_position{0, 0};  // canvas units
  Vec2 size_delta{100, 100};     // canvas units

  // This widget's rectangle in its own local space (the pivot is the origin), as of the
  // last layout.
  const Rect& rect() const { return rect_; }
  // Lays out this widget in `parent_rect` (given in the parent's local space).
  void layout(const Rect& parent_rect);
  // Lays out this widget's chain of parents from the canvas down, then this one.
  void layout_from_root();
  // Corner points in screen pixels after layout (lower-left, lower-right, upper-right,
  // upper-left), and whether a screen pixel lies inside the (possibly turned) rectangle.
  void screen_corners(Vec2 out[4]) const;
  bool contains_screen_point(Vec2 pixel) const;
  // Transform from this widget's local space to screen pixels.
  Mat4 local_to_screen() const;

  // Laid out at once, so that the object's position is right before anyone reads it.
  void awake() override { layout_from_root(); }

 private:
  Rect rect_;
  Vec2 written_{0, 0};
  bool has_written_ = false;
};

// Text label. Font size in canvas units (pixels of the reference screen). A label with a
// `text_id` shows that text of the string table (strings.h) in the current language: set
// when the label awakes and again whenever the language changes (switch_language).
class Text : public Component {
 public:
  std::string text;
  std::string text_id;  // empty: `text` is shown as it is
  int font_size = 40;
  Color color{0.2f, 0.2f, 0.2f, 1};
  TextAlign alignment = TextAlign::upper_left;
  float line_spacing = 1.0f;
  bool blocks_touches = false;  // a touch that begins on it does not reach widgets below

  // A text made by code: the label no longer follows a text id.
  void set_text(std::string t) {
    text = std::move(t);
    text_id.clear();
  }
  // The table's text of `id`, now and after every change of language.
  void set_text_id(std::string id);
  void awake() override;
  // Characters the last drawn layout could not show (0 when all have glyphs).
  int missing_glyphs() const { return layout_.missing; }
  // The layout drawn last (glyph boxes in pixels of the raster size).
  const TextLayout& last_layout() const { return layout_; }

 private:
  friend struct WidgetPainter;
  TextLayout layout_;
  std::string laid_text_;
  int laid_size_ = 0;
  Vec2 laid_box_{0, 0};
  TextAlign laid_align_ = TextAlign::upper_left;
  float laid_spacing_ = 0;
};

// Changes the language of the engine's texts and relabels every label of the scene that
// names a text id (shown or not). Texts that code makes are the code's to remake.
void switch_language(Engine& engine, Language language);

// Texture (or plain colour) filling the widget's rectangle; row 0 of the texture at the top.
class RawImage : public Component {
 public:
  TexturePtr texture;  // null: plain colour
  Color color{1, 1, 1, 1};
  bool blocks_touches = false;
  // A full-screen panel (a mask over a scene change): while it is shown, no touch reaches a
  // widget drawn under it, wherever the touch lands and however small the panel is scaled.
  bool takes_all_touches = false;
};

class Button : public Component {
 public:
  bool interactable = true;
  // Tint multiplied with the RawImage on the same object.
  Color normal_color{1, 1, 1, 1};
  Color pressed_color{0.78f, 0.78f, 0.78f, 1};
  Color disabled_color{0.78f, 0.78f, 0.78f, 0.5f};
  Bindings on_click;    // release over the button of a touch that pressed it
  Bindings on_press;    // a touch begins on the button
  Bindings on_release;  // that touch ends (anywhere), is cancelled, or the button goes away

  using Listener = std::function<void()>;
  void add_click_listener(Listener f) { click_listeners_.push_back(std::move(f)); }
  void add_press_listener(Listener f) { press_listeners_.push_back(std::move(f)); }
  void add_release_listener(Listener f) { release_listeners_.push_back(std::move(f)); }
  bool pressed() const { return pressed_finger_ >= 0; }
  Color current_tint() const;

  // Called by the widget events: a touch begins, ends or is cancelled.
  void press(int finger_id);
  void release(bool over_button);
  // Drops a press without telling anyone (the scene is being cleared).
  void forget_press() { pressed_finger_ = -1; }

  void on_disable() override;

 private:
  void notify(const Bindings& b, const std::vector<Listener>& l);
  std::vector<Listener> click_listeners_, press_listeners_, release_listeners_;
  int pressed_finger_ = -1;
};

// Horizontal slider (left = min). Drawn as a track, a fill up to the value and a handle.
class Slider : public Component {
 public:
  float min_value = 0, max_value = 1;
  float value = 0;  // read freely; change it with set_value so listeners hear of it
  bool whole_numbers = false;
  bool interactable = true;
  Color track_color{0.85f, 0.85f, 0.85f, 1};
  Color fill_color{0.55f, 0.75f, 1.0f, 1};
  Color handle_color{1, 1, 1, 1};
  Bindings on_value_changed;

  using Listener = std::function<void(float)>;
  void add_change_listener(Listener f) { listeners_.push_back(std::move(f)); }
  // Clamps to the range (and rounds when whole_numbers); notifies when the value changed,
  // whether the player or code changed it.
  void set_value(float v);
  float normalized_value() const;
  void set_normalized_value(float t);
  // Dragging by a touch (widget events).
  void drag_to_screen_point(Vec2 pixel);
  int dragging_finger = -1;

  // A value from scene data outside the range is brought into it, silently.
  void awake() override;

 private:
  std::vector<Listener> listeners_;
};

// Text in the world: drawn in its object's local x-y plane, readable from a camera looking
// along +z, centred on the object by default. `size` is the height of one line in world
// units.
class Text3D : public Component {
 public:
  std::string text;
  float size = 1;
  Color color{1, 1, 1, 1};
  TextAlign alignment = TextAlign::middle_center;
  float line_spacing = 1.0f;

  void set_text(std::string t) { text = std::move(t); }
  int missing_glyphs() const { return layout_.missing; }

 private:
  friend struct WidgetPainter;
  TextLayout layout_;
  std::string laid_text_;
  TextAlign laid_align_ = TextAlign::middle_center;
  float laid_spacing_ = 0;
};

// The widget objects of a scene in draw order (active ones only), as collect_widgets finds
// them, but found again only when the scene's structure changed (Scene::structure_revision):
// the walk over the whole scene is skipped in frames that create, destroy, move or
// (de)activate nothing. Every update lays the widgets out.
class WidgetList {
 public:
  const std::vector<GameObject*>& update(Scene& scene);
  void clear() {
    objects_.clear();
    scene_ = nullptr;
  }

 private:
  std::vector<GameObject*> objects_;
  const Scene* scene_ = nullptr;
  std::uint64_t revision_ = 0;
};

// Routes each frame's touches to buttons and sliders; added by attach_renderer (after the
// Input backend). Runs in the input phase.
class WidgetEvents : public Backend {
 public:
  void poll_input(Engine& engine) override;
  // Lays out every shown widget in the rendering phase, whether or not frames are drawn:
  // a layout keeps moves that code made to a widget's object, so a game that is not drawn
  // (headless) must be laid out at the same moments as one that is, or the two part ways.
  void render(Engine& engine) override;
  void scene_clearing(Engine& engine) override;
  // Whether the touch with this finger id began on a widget that took it: a button, a
  // slider, an image or text that blocks touches, or a shown full-screen panel.
  bool over_widget(int finger_id) const;
  // Told of every press of an interactable button (a touch that begins on it), after the
  // button's own press listeners: the game's click sound.
  std::function<void(Button&)> on_button_press;
  // The shown widgets in draw order, laid out now.
  const std::vector<GameObject*>& widgets(Engine& engine) {
    return widgets_.update(engine.scene());
  }

 private:
  struct Grab {
    int finger;
    ComponentRef widget;
  };
  std::vector<Grab> grabs_;
  std::vector<int> fingers_;  // fingers down, as seen by the widgets
  WidgetList widgets_;
};

// Every widget object under the scene roots in draw order (active ones only), laying out
// RectTransforms on the way. Used by the renderer's UI pass and the widget events.
void collect_widgets(Scene& scene, std::vector<GameObject*>& out);

template <>
struct FieldType<TextAlign> {  // "upper_left", "middle_center", "lower_right", ...
  static void load(const Json& j, TextAlign& v, LoadContext& ctx);
  static Json dump(const TextAlign& v);
  static void remap(TextAlign&, const RemapContext&) {}
};

void register_widget_components(Engine& engine);

}  // namespace ks
