/*
 * Places widgets from their anchors, keeps button and slider state, and turns each frame's touches
 * into presses, drags and clicks. collect_widgets walks the scene parents first and lays out
 * RectTransforms on the way; WidgetList reuses that order until the scene's structure changes, and
 * hit tests read it backwards so that what is drawn last wins. A press stores a grab tying a
 * finger to a component, and the finger's later moves and its end go to that component, not to
 * whatever lies under it. Screen positions are worked out from the rectangle stored by the last
 * layout, so a layout has to come first.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/input.h"
#include "platform/widgets.h"

namespace ks {

float canvas_scale(int screen_width, int screen_height) {
  const float s = std::min(static_cast<float>(screen_width) / kReferenceWidth,
                           static_cast<float>(screen_height) / kReferenceHeight);
  // A screen with no size gives 1, because canvas_rect divides by this.
  return s > 0 ? s : 1.0f;
}

namespace {

// One side keeps its reference length and the other is at least as long: a 540 x 1200 screen has
// scale min(0.5, 0.625) = 0.5 and a canvas of 1080 x 2400.
Rect canvas_rect(const Engine& e) {
  const float s = canvas_scale(e.screen_width(), e.screen_height());
  return {{0, 0},
          {static_cast<float>(e.screen_width()) / s, static_cast<float>(e.screen_height()) / s}};
}

// Asks the direct parent only: a plain object between two widgets makes the lower one use the
// canvas rectangle. The parent must have been laid out before, since its stored rect() is
// returned.
Rect parent_rect_of(const GameObject& o) {
  if (const GameObject* p = o.parent())
    if (const RectTransform* prt = p->get<RectTransform>()) return prt->rect();
  return canvas_rect(o.engine());
}

// Screen pixel to the local x-y plane of a widget: inverts the x-y part of its transform.
// False when the widget is flattened to nothing (scale 0 on x or y).
bool screen_to_local(const Mat4& m, Vec2 pixel, Vec2& out) {
  // Glm matrices are indexed column first, so (a, c) is where the local x axis goes and (b, d)
  // where the y axis goes. What follows is the inverse of that 2 x 2 matrix applied to the pixel,
  // taken relative to the translation in column 3.
  const float a = m[0][0], b = m[1][0], c = m[0][1], d = m[1][1];
  const float det = a * d - b * c;
  if (std::abs(det) < 1e-12f) return false;
  const float px = pixel.x - m[3][0], py = pixel.y - m[3][1];
  out = {(d * px - b * py) / det, (-c * px + a * py) / det};
  return true;
}

// Looks at the component's state only, not at the object's; callers check that the object is alive
// and active.
RawImage* full_screen_panel(const GameObject& o) {
  for (Component* c : o.components())
    if (auto* i = dynamic_cast<RawImage*>(c);
        i != nullptr && i->alive() && i->enabled() && i->takes_all_touches)
      return i;
  return nullptr;
}

// Buttons and sliders are sought in a pass of their own, so one wins over a blocking image on the
// same object whatever the order of the components. One that is not interactable is still a hit
// and shields what lies below; the caller decides whether it reacts.
bool blocks(const GameObject& o, Component*& hit) {
  for (Component* c : o.components()) {
    if (!c->alive() || !c->enabled()) continue;
    if (dynamic_cast<Button*>(c) != nullptr || dynamic_cast<Slider*>(c) != nullptr) {
      hit = c;
      return true;
    }
  }
  for (Component* c : o.components()) {
    if (!c->alive() || !c->enabled()) continue;
    auto* i = dynamic_cast<RawImage*>(c);
    auto* t = dynamic_cast<Text*>(c);
    if ((i != nullptr && i->blocks_touches) || (t != nullptr && t->blocks_touches)) {
      hit = c;
      return true;
    }
  }
  return false;
}

// Must be called inside a catch block, as it passes on the exception being handled.
void report(Component& where, const char* what) {
  where.engine().report_error(where.object().path() + " " + what, std::current_exception());
}

}  // namespace

// ---- RectTransform ----------------------------------------------------------------------

void RectTransform::layout(const Rect& parent) {
  GameObject& o = object();
  const Vec2 amin = parent.min + anchor_min * parent.size;
  const Vec2 amax = parent.min + anchor_max * parent.size;
  // Example: parent min (-200, -100), size (400, 200), anchors (0, 0) to (1, 0), centred pivot,
  // size_delta (-20, 50), anchored_position (0, 25). The anchors span (400, 0), so the size is
  // (380, 50), the position is (0, -75), and rect_ starts at (-190, -25).
  const Vec2 size = (amax - amin) + size_delta;
  // The position is compared with the one written last. If (100, 50) was written and the object
  // now stands at (130, 50), anchored_position gains (30, 0), and with unchanged anchors the
  // result is (130, 50) again. On the first layout there is nothing to compare with, so the
  // anchors decide and the x and y found on the object are replaced.
  const Vec3 lp = o.local_position();
  // Code moved the object since the last layout: keep the move.
  if (has_written_ && (lp.x != written_.x || lp.y != written_.y))
    anchored_position += Vec2(lp.x, lp.y) - written_;
  const Vec2 want = amin + (amax - amin) * pivot + anchored_position;
  if (!has_written_ || want.x != lp.x || want.y != lp.y)
    o.set_local_position({want.x, want.y, lp.z});
  written_ = want;
  has_written_ = true;
  rect_ = {-pivot * size, size};
}

// Collected from this widget upwards and run in reverse, because layout needs the parent's
// rectangle to be up to date.
void RectTransform::layout_from_root() {
  std::vector<RectTransform*> chain;
  for (GameObject* o = &object(); o != nullptr; o = o->parent())
    if (auto* rt = o->get<RectTransform>()) chain.push_back(rt);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    (*it)->layout(parent_rect_of((*it)->object()));
}

Mat4 RectTransform::local_to_screen() const {
  const float s = canvas_scale(engine().screen_width(), engine().screen_height());
  // The canvas scale is applied last, after the object's own transforms, and leaves z as it is.
  return glm::scale(Mat4(1.0f), Vec3(s, s, 1)) * object().local_to_world();
}

void RectTransform::screen_corners(Vec2 out[4]) const {
  const Mat4 m = local_to_screen();
  const Vec2 a = rect_.min, b = rect_.max();
  const Vec2 c[4] = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
  for (int i = 0; i < 4; ++i) out[i] = Vec2(m * Vec4(c[i], 0, 1));
}

// The test is made in local space, where the rectangle is axis-aligned even when the widget is
// turned on screen. A flattened widget contains no point.
bool RectTransform::contains_screen_point(Vec2 pixel) const {
  Vec2 local;
  return screen_to_local(local_to_screen(), pixel, local) && rect_.contains(local);
}

// ---- widgets ------------------------------------------------------------------------

Color Button::current_tint() const {
  if (!interactable) return disabled_color;
  return pressed() ? pressed_color : normal_color;
}

// Bindings run before listeners. Each call has its own try, so one that throws is reported and the
// rest still run.
void Button::notify(const Bindings& b, const std::vector<Listener>& l) {
  // Copies: a handler may add listeners or change the bindings.
  const Bindings bindings = b;
  const std::vector<Listener> listeners = l;
  for (const Binding& x : bindings) {
    try {
      x.invoke();
    } catch (...) {
      report(*this, "button binding");
    }
  }
  for (const Listener& f : listeners) {
    try {
      if (f) f();
    } catch (...) {
      report(*this, "button listener");
    }
  }
}

void Button::press(int finger_id) {
  // Set before the handlers run, so they see pressed() as true. The id must not be negative, since
  // a negative one means no press.
  pressed_finger_ = finger_id;
  notify(on_press, press_listeners_);
}

void Button::release(bool over_button) {
  if (!pressed()) return;
  // Cleared before the handlers run: if one of them disables the button, the nested release from
  // on_disable stops at the check above and nobody is told twice.
  pressed_finger_ = -1;
  notify(on_release, release_listeners_);
  // Checked after the release handlers, so one that disables the button also prevents the click.
  if (over_button && interactable && active_and_enabled()) notify(on_click, click_listeners_);
}

// A button that goes away while held still tells its listeners the press is over, so
// whatever the press switched on (say, "a button is held: do not paint") is switched off.
void Button::on_disable() {
  release(false);
}

void Slider::set_value(float v) {
  // The bounds may be given in either order, but std::clamp needs the lower one first.
  const float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
  if (std::isnan(v)) return;
  v = std::clamp(v, lo, hi);
  if (whole_numbers) v = std::round(v);
  if (v == value) return;
  // Stored before anyone is told, so handlers read the new value, and one that sets the same value
  // again ends at the equality check.
  value = v;
  const Bindings bindings = on_value_changed;
  const std::vector<Listener> listeners = listeners_;
  for (const Binding& b : bindings) {
    try {
      b.invoke();
    } catch (...) {
      report(*this, "slider binding");
    }
  }
  for (const Listener& f : listeners) {
    try {
      if (f) f(v);
    } catch (...) {
      report(*this, "slider listener");
    }
  }
}

void Slider::awake() {
  const float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
  // A NaN from scene data becomes the lower bound, whereas set_value ignores a NaN and keeps the
  // old value.
  value = std::isnan(value) ? lo : std::clamp(value, lo, hi);
  if (whole_numbers) value = std::round(value);
}

float Slider::normalized_value() const {
  // An empty range would divide by zero. A reversed range works: from 10 to 0, the value 7.5 gives
  // -2.5 / -10 = 0.25.
  if (max_value == min_value) return 0;
  return std::clamp((value - min_value) / (max_value - min_value), 0.0f, 1.0f);
}

void Slider::set_normalized_value(float t) {
  // From 10 to 20, t = 0.25 gives 12.5, which whole_numbers rounds to 13.
  set_value(min_value + (max_value - min_value) * std::clamp(t, 0.0f, 1.0f));
}

// The value follows the finger's position along the track, not the distance moved. With a
// rectangle from x = -150 and 300 wide, local x = 75 gives 225 / 300 = 0.75; beyond the ends it
// stays at 0 or 1. Without a usable rectangle the value is unchanged.
void Slider::drag_to_screen_point(Vec2 pixel) {
  const RectTransform* rt = object().get<RectTransform>();
  if (rt == nullptr || rt->rect().size.x <= 0) return;
  Vec2 local;
  if (!screen_to_local(rt->local_to_screen(), pixel, local)) return;
  set_normalized_value((local.x - rt->rect().min.x) / rt->rect().size.x);
}

// ---- layout and events ------------------------------------------------------------------

void collect_widgets(Scene& scene, std::vector<GameObject*>& out) {
  out.clear();
  std::vector<GameObject*> stack;
  const std::vector<GameObject*> roots = scene.roots();
  for (GameObject* root : roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      GameObject* o = stack.back();
      stack.pop_back();
      // Skipping an object here drops its whole subtree, so active_self is enough: children are
      // reached only through active parents.
      if (!o->alive() || !o->active_self()) continue;
      if (auto* rt = o->get<RectTransform>()) {
        rt->layout(parent_rect_of(*o));
        out.push_back(o);
      }
      const auto& ch = o->children();
      // Pushed in reverse so that the first child is popped first, and its subtree is finished
      // before the next sibling.
      for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
    }
  }
}

const std::vector<GameObject*>& WidgetList::update(Scene& scene) {
  if (scene_ != &scene || revision_ != scene.structure_revision()) {
    collect_widgets(scene, objects_);
    scene_ = &scene;
    revision_ = scene.structure_revision();
    return objects_;
  }
  // The stored order has parents before children, so each parent's rectangle is fresh when a child
  // reads it. The pointers are used unchecked, which relies on the revision changing whenever an
  // object is destroyed.
  for (GameObject* o : objects_)
    if (auto* rt = o->get<RectTransform>()) rt->layout(parent_rect_of(*o));
  return objects_;
}

// A press on a button or slider that is not interactable makes no grab, so it does not count here.
bool WidgetEvents::over_widget(int finger_id) const {
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& g) { return g.finger == finger_id && g.widget; });
}

void WidgetEvents::scene_clearing(Engine&) {
  // Objects are about to go: no release calls into a scene that is being torn down.
  for (const Grab& g : grabs_)
    if (auto* b = dynamic_cast<Button*>(g.widget.get())) b->forget_press();
  // fingers_ is kept: a finger held down across the clearing stays known, so its end is not
  // mistaken for a quick tap.
  grabs_.clear();
  widgets_.clear();
}

void WidgetEvents::render(Engine& engine) {
  widgets_.update(engine.scene());
}

void WidgetEvents::poll_input(Engine& engine) {
  Input* input = engine.backend<Input>();
  if (input == nullptr || input->all_touches().empty()) return;
  bool laid_out = false;
  const std::vector<GameObject*>* order = nullptr;  // as laid out last
  bool panel_shown = false;                         // the last hit test met a full-screen panel
  auto hit_test = [&](Vec2 p) -> Component* {
    panel_shown = false;
    // One layout serves the frame's touches until finish asks for a new one.
    if (!laid_out) {
      order = &widgets_.update(engine.scene());
      laid_out = true;
    }
    for (auto it = order->rbegin(); it != order->rend(); ++it) {
      GameObject* o = *it;
      // Handlers of an earlier touch may have hidden or destroyed objects since the list was made.
      if (!o->alive() || !o->active_in_hierarchy()) continue;
      // Tested before the rectangle, because a panel takes the touch wherever it lands.
      if (RawImage* panel = full_screen_panel(*o)) {
        panel_shown = true;
        return panel;
      }
      const RectTransform* rt = o->get<RectTransform>();
      if (rt == nullptr || !rt->contains_screen_point(p)) continue;
      Component* hit = nullptr;
      if (blocks(*o, hit)) return hit;
    }
    return nullptr;
  };
  auto press = [&](const Touch& t) {
    Component* hit = hit_test(t.position);
    if (auto* b = dynamic_cast<Button*>(hit); b != nullptr && b->interactable) {
      // Recorded before the press handlers run, so over_widget already answers for this finger
      // inside them.
      grabs_.push_back({t.finger_id, ComponentRef(b)});
      b->press(t.finger_id);
      if (on_button_press) on_button_press(*b);
    } else if (auto* s = dynamic_cast<Slider*>(hit); s != nullptr && s->interactable) {
      grabs_.push_back({t.finger_id, ComponentRef(s)});
      s->dragging_finger = t.finger_id;
      s->drag_to_screen_point(t.position);
    } else if (hit != nullptr && dynamic_cast<Button*>(hit) == nullptr &&
               dynamic_cast<Slider*>(hit) == nullptr) {
      grabs_.push_back({t.finger_id, ComponentRef(hit)});  // a blocking image, text or panel
    }
  };
  auto finish = [&](const Touch& t) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->finger != t.finger_id) continue;
      Component* c = it->widget.get();
      // Removed before the release, whose handlers may themselves change grabs_; the iterator is
      // not used after this.
      grabs_.erase(it);
      if (auto* b = dynamic_cast<Button*>(c)) {
        bool over = false;
        // A cancelled touch leaves over false, so the button is released without a click.
        if (t.phase == TouchPhase::ended)
          if (const RectTransform* rt = b->object().get<RectTransform>()) {
            laid_out = false;  // the press may have moved things
            // Called for the fresh layout and for panel_shown; the component it returns is not
            // used.
            hit_test(t.position);
            // A full-screen panel that came up over the button meanwhile takes the release.
            over = !panel_shown && rt->contains_screen_point(t.position);
          }
        b->release(over);
      } else if (auto* s = dynamic_cast<Slider*>(c)) {
        if (t.phase == TouchPhase::ended) s->drag_to_screen_point(t.position);
        s->dragging_finger = -1;
      }
      return;
    }
  };

  for (const Touch& t : input->all_touches()) {
    const auto known = std::find(fingers_.begin(), fingers_.end(), t.finger_id);
    switch (t.phase) {
      case TouchPhase::began:
        if (known == fingers_.end()) fingers_.push_back(t.finger_id);
        press(t);
        break;
      case TouchPhase::moved:
      case TouchPhase::stationary:
        // The grab decides, not the position, so a slider keeps following a finger that has left
        // its rectangle.
        for (const Grab& g : grabs_)
          if (g.finger == t.finger_id)
            if (auto* s = dynamic_cast<Slider*>(g.widget.get()); s != nullptr && s->interactable)
              s->drag_to_screen_point(t.position);
        break;
      case TouchPhase::ended:
      case TouchPhase::cancelled:
        // A finger that went down and up within one frame shows only as ended: it is a
        // whole tap, pressed and released at once.
        if (known == fingers_.end() && t.phase == TouchPhase::ended) press(t);
        if (known != fingers_.end()) fingers_.erase(known);
        finish(t);
        break;
    }
  }
  // Under a full-screen panel the game sees no touch at all: its own readers of touches
  // (a choosing routine, a painter, gestures) would otherwise act behind the panel.
  // The clicks above may have shown or hidden one.
  const std::vector<GameObject*>& shown = widgets_.update(engine.scene());
  // Runs after the loop, so the widgets have handled this frame's touches before they are taken
  // from the game.
  const bool panel_up = std::any_of(shown.begin(), shown.end(), [](GameObject* o) {
    return o->alive() && o->active_in_hierarchy() && full_screen_panel(*o) != nullptr;
  });
  if (panel_up)
    for (const Touch& t : input->all_touches()) input->take(t.finger_id);
}

// ---- scene data -------------------------------------------------------------------------

namespace {
// The order must match the TextAlign enumerators, since load and dump convert between index and
// value by a cast.
constexpr std::array<const char*, 9> kAlignNames = {"upper_left",  "upper_center",  "upper_right",
                                                    "middle_left", "middle_center", "middle_right",
                                                    "lower_left",  "lower_center",  "lower_right"};
}

void FieldType<TextAlign>::load(const Json& j, TextAlign& v, LoadContext& ctx) {
  if (j.is_string())
    for (std::size_t i = 0; i < kAlignNames.size(); ++i)
      if (j.get<std::string>() == kAlignNames[i]) {
        v = static_cast<TextAlign>(i);
        return;
      }
  ctx.fail(
      "expected an alignment: upper_left, upper_center, upper_right, middle_left, "
      "middle_center, middle_right, lower_left, lower_center or lower_right");
}

Json FieldType<TextAlign>::dump(const TextAlign& v) {
  // at() throws std::out_of_range for a value outside the table.
  return kAlignNames.at(static_cast<std::size_t>(v));
}

void Text::set_text_id(std::string id) {
  text_id = std::move(id);
  // An empty id only ends the link to the table; the text shown stays.
  if (!text_id.empty()) text = engine().strings().text(text_id);
}

void Text::awake() {
  if (!text_id.empty()) text = engine().strings().text(text_id);
}

void switch_language(Engine& engine, Language language) {
  // The language has to change first, as the loop looks up each text in the table's current
  // language.
  engine.strings().set_language(language);
  for (Text* t : engine.scene().find_components<Text>(true))
    if (!t->text_id.empty()) t->text = engine.strings().text(t->text_id);
}

void register_widget_components(Engine& engine) {
  engine.register_component<RectTransform>("RectTransform")
      .settings(
          KS_FIELDS(RectTransform, anchor_min, anchor_max, pivot, anchored_position, size_delta));
  engine.register_component<Text>("Text").settings(
      KS_FIELDS(Text, text, text_id, font_size, color, alignment, line_spacing, blocks_touches));
  engine.register_component<RawImage>("RawImage")
      .settings(KS_FIELDS(RawImage, texture, color, blocks_touches, takes_all_touches));
  engine.register_component<Button>("Button").settings(KS_FIELDS(Button, interactable, normal_color,
                                                                 pressed_color, disabled_color,
                                                                 on_click, on_press, on_release));
  // set_value is registered beside the plain field: writing value directly neither clamps nor
  // notifies.
  engine.register_component<Slider>("Slider")
      .settings(KS_FIELDS(Slider, min_value, max_value, value, whole_numbers, interactable,
                          track_color, fill_color, handle_color, on_value_changed))
      .methods(KS_FIELDS(Slider, set_value));
  engine.register_component<Text3D>("Text3D").settings(
      KS_FIELDS(Text3D, text, size, color, alignment, line_spacing));
}

}  // namespace ks
