/*
 * Sets the painting scene up around one key and passes the player's input on to the brush and the
 * face. start() reads the key number and suffix from the preferences, keeps that key's model and
 * records its placement, which build_keyboard_view() later uses to line the whole keyboard up with
 * it. The slider handlers write to the preview and the painter. Fill, save and reset share the
 * confirmation state: ask() opens the question, the call goes on to the edited face, and
 * answer_confirmation() stores the reply.
 */
#include "painting/painting_screen.h"

#include <charconv>

#include "keyboard/keyboard_layout.h"
#include "navigation/scenes.h"
#include "painting/edited_face.h"
#include "painting/painter.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"

namespace game {

namespace {

// The painted key faces the camera: its model is turned by these angles (degrees) and set at
// the origin of the keys' root. The other keys go this long after the start.
const ks::Vec3 kPaintedKeyEuler{-90, 180, 0};
constexpr float kOtherKeysGoAfterSeconds = 0.1f;
// The size slider's value is the preview dot's scale; the brush's side in texels is that
// times this.
constexpr float kBrushTexelsPerScale = 35;

// The key number of a view key: the part of its name before the first "_".
int number_of(const ks::GameObject& o) {
  // A view key's name starts with its number, so "12_key" plus a suffix gives 12. A name with no
  // "_" is parsed whole, and one that does not start with a number leaves n at -1.
  const std::string& name = o.name();
  const std::string head = name.substr(0, name.find('_'));
  int n = -1;
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

ks::TexturePtr stock_face(const ks::Ref<StockFaces>& stock_faces, int n) {
  return stock_faces ? stock_faces->texture(n) : nullptr;
}

}  // namespace

EditedFace* PaintingScreen::edited_face() const {
  return edited_face_.get();
}

void PaintingScreen::start() {
  ks::PrefStore& store = ks::prefs(engine());
  suffix = current_suffix(store, engine().log());
  if (keyboard) keyboard->set_name("keyboard" + suffix);
  key_number = store.get_int(kNowKeyNum);
  // kBodyKey itself is allowed, since the keyboard body is painted like a key. Any other number
  // out of range would match no child below, or a wrong one, so key 0 stands in.
  if (key_number < 0 || key_number > kBodyKey) {
    engine().log().warning("painting: now_key_num " + std::to_string(key_number) +
                           " is not a key number; painting key 0");
    key_number = 0;
  }

  // The brush preview dot sits above the size slider, level with the middle between the
  // slider and the fill button.
  if (brush_preview && size_slider && fill_button) {
    // Both rects are laid out before their positions are read. With the slider at y 100 and the
    // button at y 300, the dot goes to y 200 at the slider's x.
    if (auto* rt = fill_button->get<ks::RectTransform>()) rt->layout_from_root();
    if (auto* rt = size_slider->object().get<ks::RectTransform>()) rt->layout_from_root();
    const ks::Vec3 s = size_slider->object().position();
    const ks::Vec3 f = fill_button->position();
    brush_preview->object().set_position({s.x, (f.y + s.y) * 0.5f, 0});
  }

  if (keys_root) {
    // A child's index under keys_root is its key number, so the order of the children matters. The
    // list is a copy, which stays whole while keys are destroyed in the loop.
    const std::vector<ks::GameObject*> children = keys_root->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
      ks::GameObject& key = *children[i];
      auto* face = key.get<EditedFace>();
      if (static_cast<int>(i) == key_number) {
        key.set_active(true);
        key.set_local_euler(kPaintedKeyEuler);
        key.set_local_position({0, 0, 0});
        if (face != nullptr) {
          const ks::TexturePtr stock = stock_face(stock_faces, key_number);
          face->image_name = std::to_string(i) + suffix;
          face->stock_face = stock;
          // The face takes its stock image's size; without a stock image it keeps the size it was
          // set up with.
          if (stock) {
            face->width = stock->width();
            face->height = stock->height();
          }
          edited_face_ = face;
        }
        // Read only after the model has been turned and placed above, because the view is aligned
        // to these values. Position and rotation are world values, the scale is local.
        key_position = key.position();
        key_rotation = key.rotation();
        key_scale = key.local_scale();
      } else {
        // The face component goes at once, while the key's model stays a moment longer, so only
        // the painted key keeps an EditedFace.
        if (face != nullptr) scene().destroy_now(*face);
        scene().destroy(key, kOtherKeysGoAfterSeconds);
      }
    }
  }
  // Started after the loop because the routine needs the key number, the suffix and the placement
  // recorded there.
  start_routine(build_keyboard_view());
  apply_brush_color();
}

ks::Routine PaintingScreen::build_keyboard_view() {
  ks::PrefStore& store = ks::prefs(engine());
  if (keyboard) {
    // When the body is painted, the view's own body only serves as a measure: its scale and place
    // set view_scale and the pivot, then it is removed because the painted model stands there. A
    // painted scale of 2 against a view scale of 0.5 gives a view_scale of 4.
    if (key_number == kBodyKey) {
      const float sx = keyboard->local_scale().x;
      view_scale = sx != 0 ? key_scale.x / sx : 1;
      if (view_pivot) {
        view_pivot->set_position(keyboard->position());
        view_pivot->set_rotation(keyboard->rotation());
      }
      scene().destroy_now(*keyboard);
    } else if (collected_flag(store, kBodyKey, suffix) == 1) {
      const ks::TexturePtr templ = stock_face(stock_faces, kBodyKey);
      if (templ) {
        const ks::TexturePtr face =
            load_key_image(ks::persistence(engine()).folder(), kBodyKey, suffix, templ,
                           engine().log(), engine().textures());
        if (auto* r = keyboard->get<ks::MeshRenderer>()) r->mat().main_texture = face;
      }
    }
  }
  // One key per frame spreads the cost of building. The scene runs on between keys, so the view is
  // incomplete until the loop ends.
  for (int n = 0; n < kCollectableKeys; ++n) {
    build_view_key(n);
    co_await ks::wait_end_of_frame();
  }
  co_await ks::wait_end_of_frame();
  if (view_pivot && view_root) {
    // The pivot already stands where the view's copy of the painted key was. The root must be
    // attached before the pivot moves, so that moving, turning and scaling the pivot carries the
    // whole keyboard along and brings that spot onto the painted model.
    view_root->set_parent(view_pivot.get(), true);
    view_pivot->set_position(key_position);
    view_pivot->set_rotation(key_rotation);
    view_pivot->set_local_scale({view_scale, view_scale, view_scale});
  }
}

void PaintingScreen::build_view_key(int n) {
  ks::ObjRef templ = standard_key_template;
  // Numbers below kStandardKeyCount share one template; the rest index the special templates from
  // 0, so n equal to kStandardKeyCount takes the first. A number past the list gets no template
  // and its key is left out.
  if (n >= kStandardKeyCount) {
    const auto i = static_cast<std::size_t>(n - kStandardKeyCount);
    templ = i < special_key_templates.size() ? special_key_templates[i] : ks::ObjRef();
  }
  if (!templ || !view_root) return;
  ks::GameObject& key = scene().instantiate(*templ, view_root.get());
  const ks::Vec3 place = key_places && static_cast<std::size_t>(n) < key_places->child_count()
                             ? key_places->child(static_cast<std::size_t>(n)).local_position()
                             : ks::Vec3(0);
  // The painted key's copy is made only to be measured: it gives the view's scale and the pivot's
  // place, then goes at once so that it does not overlap the real model.
  if (n == key_number) {
    key.set_local_position(place);
    const float sx = key.local_scale().x;
    view_scale = sx != 0 ? key_scale.x / sx : 1;
    if (view_pivot) {
      view_pivot->set_position(key.position());
      view_pivot->set_rotation(key.rotation());
    }
    scene().destroy_now(key);
    return;
  }
  if (auto* rb = key.get<ks::Rigidbody>()) {
    rb->set_kinematic(true);
    scene().destroy_now(*rb);
  }
  // The template's own colliders give way to a single one shaped by its mesh.
  for (ks::Collider* c : key.get_all<ks::Collider>()) scene().destroy_now(*c);
  auto& mc = key.add<ks::MeshCollider>();
  if (auto* r = templ->get<ks::MeshRenderer>()) mc.set_mesh(r->mesh);
  // The name must be set before load_view_face() starts, which reads the key number back out of
  // it.
  key.set_name(std::to_string(n) + "_key" + suffix);
  key.set_tag("ref_key");
  key.set_local_position(place);
  if (collected_flag(ks::prefs(engine()), n, suffix) == 1) start_routine(load_view_face(key.ref()));
}

ks::Routine PaintingScreen::load_view_face(ks::ObjRef key) {
  const int n = key ? number_of(*key) : -1;
  const ks::TexturePtr templ = stock_face(stock_faces, n);
  co_await ks::wait_end_of_frame();
  // The key may have been destroyed during the wait, so it is checked again here. A key without a
  // stock face, including one whose name gave -1, keeps the material it has.
  if (!key || !templ) co_return;
  const ks::TexturePtr face = load_key_image(ks::persistence(engine()).folder(), n, suffix, templ,
                                             engine().log(), engine().textures());
  if (auto* r = key->get<ks::MeshRenderer>()) r->mat().main_texture = face;
}

// Opening or closing the menu also drops a held button, so a stroke under way does not carry on
// across the change.
void PaintingScreen::show_menu(bool open) {
  if (painter) {
    painter->cannot_paint = open;
    painter->button_held = false;
  }
  if (menu_panel) menu_panel->set_active(open);
}

void PaintingScreen::apply_brush_size() {
  if (!brush_preview || !size_slider) return;
  const float v = size_slider->value;
  brush_preview->object().set_local_scale({v, v, v});
  // The cast cuts off the fraction: a slider value of 1.5 gives 52.5 and so a brush of 52 texels.
  if (painter)
    painter->brush_size =
        static_cast<std::int32_t>(brush_preview->object().local_scale().x * kBrushTexelsPerScale);
}

void PaintingScreen::apply_brush_color() {
  // The colour needs all four sliders; if one is missing, the preview, swatch and painter keep
  // what they had.
  if (!hue_slider || !saturation_slider || !value_slider || !alpha_slider) return;
  const ks::Color c =
      ks::hsv_to_rgb(hue_slider->value, saturation_slider->value, value_slider->value);
  const ks::Color dot{c.r, c.g, c.b, alpha_slider->value};
  if (brush_preview) brush_preview->color = dot;
  if (color_swatch) color_swatch->color = dot;
  if (painter) {
    painter->brush_color = dot;
    painter->opacity = alpha_slider->value;
  }
}

void PaintingScreen::color_picked(ks::Color color) {
  const ks::Vec3 hsv = ks::rgb_to_hsv(color);
  if (hue_slider) hue_slider->set_value(hsv.x);
  if (saturation_slider) saturation_slider->set_value(hsv.y);
  if (value_slider) value_slider->set_value(hsv.z);
  if (brush_preview) brush_preview->color = color;
  // A picked colour paints at full strength, whatever alpha was set before: slider and opacity
  // both go to 1.
  if (alpha_slider) alpha_slider->set_value(1);
  if (painter) painter->opacity = 1;
}

// Returns true only if a question was opened, and callers stop on false. While an earlier question
// is open or its yes is still being carried out, a second one is refused, so two actions cannot
// share one answer.
bool PaintingScreen::ask(bool changes_face) {
  if (dialog_open()) return false;
  const EditedFace* face = edited_face();
  if (face != nullptr && face->is_saved && changes_face) return false;
  open_confirmation();
  return true;
}

void PaintingScreen::fill() {
  if (!ask(true)) return;
  // The colour is taken now, as the question opens, so later changes to the brush do not alter the
  // fill.
  if (EditedFace* face = edited_face())
    face->fill(brush_preview ? brush_preview->color : ks::Color{1, 1, 1, 1});
}

void PaintingScreen::save_and_finish() {
  if (!ask(true)) return;
  ks::prefs(engine()).set_int(kDrawScene, 0);
  if (EditedFace* face = edited_face()) face->save_and_finish();
}

void PaintingScreen::restore_stock_face() {
  if (!ask(true)) return;
  if (EditedFace* face = edited_face()) face->restore_stock_face();
}

void PaintingScreen::open_confirmation() {
  confirmation = kConfirmAsked;
  if (confirm_panel) confirm_panel->set_active(true);
}

void PaintingScreen::answer_confirmation(int n) {
  if (confirmation != kConfirmAsked) return;  // no question is open
  // A yes keeps dialog_open() true until confirmation is set to something else, which blocks new
  // questions meanwhile. A no, such as 2, frees the dialog at once and leaves the menu open. A
  // second click finds the question already answered and is ignored.
  confirmation = n;
  if (confirm_panel) confirm_panel->set_active(false);
  if (n == kConfirmYes) show_menu(false);
}

void PaintingScreen::face_saved() {
  if (saved_panel) saved_panel->set_active(true);
  // Empty entries and objects without a button are skipped.
  for (const ks::ObjRef& o : edit_controls)
    if (o)
      if (auto* b = o->get<ks::Button>()) b->interactable = false;
}

void PaintingScreen::show_save_failed() {
  if (save_failed_panel) save_failed_panel->set_active(true);
}

void PaintingScreen::close_save_failed() {
  if (save_failed_panel) save_failed_panel->set_active(false);
}

void PaintingScreen::toggle_keyboard_view() {
  if (!view_pivot) return;
  // The label names what the next press will do, so it reads "hide" while the view is shown.
  if (view_pivot->active_self()) {
    view_pivot->set_active(false);
    if (keyboard_view_label) keyboard_view_label->set_text_id("show_keyboard");
  } else {
    view_pivot->set_active(true);
    if (keyboard_view_label) keyboard_view_label->set_text_id("hide_keyboard");
  }
}

void PaintingScreen::back_to_keyboard_scene() {
  engine().load_scene(kKeyboardScene);
}

void register_painting(ks::Engine& engine) {
  register_edited_face(engine);
  register_painter(engine);
  // edited_face_ is in none of these lists; start() sets it from the children of keys_root.
  engine.register_component<PaintingScreen>("PaintingScreen")
      .settings(KS_FIELDS(PaintingScreen, menu_panel, confirm_panel, brush_preview, color_swatch,
                          fill_button, size_slider, hue_slider, saturation_slider, value_slider,
                          alpha_slider, painter, keys_root, stock_faces, saved_panel,
                          standard_key_template, special_key_templates, key_places, keyboard,
                          view_root, view_pivot, keyboard_view_label, save_failed_panel,
                          edit_controls))
      .states(KS_FIELDS(PaintingScreen, confirmation, key_number, key_scale, key_position,
                        key_rotation, view_scale, suffix))
      .methods(KS_FIELDS(PaintingScreen, show_menu, apply_brush_size, apply_brush_color, fill,
                         save_and_finish, restore_stock_face, answer_confirmation,
                         toggle_keyboard_view, back_to_keyboard_scene, close_save_failed));
}

}  // namespace game
