/*
 * Sets up the painting screen and connects its widgets to the Painter and to the painted key's
 * Tex2D_Lib. At start it reads the chosen key number, keeps that one child of keys_root as the
 * model to paint, records its pose and scale, and starts a coroutine that builds the rest of the
 * keyboard around it, one key per frame. Slider handlers pass size and colour on to the Painter.
 * Fill, save and reset first pass through ask(), which opens the confirmation panel; the action on
 * the Tex2D_Lib begins at once, and the answer arrives later in ensure_type through
 * Ensure_UI_Action.
 */
#include "painting/painter_ui.h"

#include <charconv>

#include "keyboard/keyboard_layout.h"
#include "painting/painter.h"
#include "painting/tex2d_lib.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "progress/progress.h"
#include "progress/tex_collector.h"

namespace game {

namespace {

// The key number of a view key: the part of its name before the first "_".
int number_of(const ks::GameObject& o) {
  const std::string& name = o.name();
  const std::string head = name.substr(0, name.find('_'));
  // from_chars leaves n as it is when the head does not begin with a number, so such a name gives
  // -1. A name starting "12_key" gives 12; a name without "_" is parsed whole.
  int n = -1;
  std::from_chars(head.data(), head.data() + head.size(), n);
  return n;
}

// Null when there is no collector; callers test the result and then leave the key's material as it
// is.
ks::TexturePtr stock_face(const ks::Ref<Tex_Collector>& texs, int n) {
  return texs ? texs->texture(n) : nullptr;
}

}  // namespace

Tex2D_Lib* Painter_UI::key_tex() const {
  return key_tex_.get();
}

void Painter_UI::start() {
  ks::PrefStore& store = ks::prefs(engine());
  // Read first, because the object names, collected flags and image loading below all use this
  // suffix.
  keyboard_num_str = current_suffix(store, engine().log());
  if (keyboard_obj) keyboard_obj->set_name("keyboard" + keyboard_num_str);
  now_key_num = store.get_int(kNowKeyNum);
  // kBodyKey itself is allowed: the keyboard's body can be painted like a key.
  if (now_key_num < 0 || now_key_num > kBodyKey) {
    engine().log().warning("painting: now_key_num " + std::to_string(now_key_num) +
                           " is not a key number; painting key 0");
    now_key_num = 0;
  }

  // The brush preview dot sits above the size slider, level with the middle between the
  // slider and the fill button.
  if (dot_image && size_slider && fill_btn_trans) {
    // Both rects must be laid out before their positions are read, or the dot would be placed from
    // positions not yet worked out.
    if (auto* rt = fill_btn_trans->get<ks::RectTransform>()) rt->layout_from_root();
    if (auto* rt = size_slider->object().get<ks::RectTransform>()) rt->layout_from_root();
    const ks::Vec3 s = size_slider->object().position();
    const ks::Vec3 f = fill_btn_trans->position();
    dot_image->object().set_position({s.x, (f.y + s.y) * 0.5f, 0});
  }

  if (keys_root) {
    // The index in this list is the key number, so the order of the children under keys_root
    // matters.
    const std::vector<ks::GameObject*> children = keys_root->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
      ks::GameObject& key = *children[i];
      auto* lib = key.get<Tex2D_Lib>();
      if (static_cast<int>(i) == now_key_num) {
        key.set_active(true);
        key.set_local_euler({-90, 180, 0});
        key.set_local_position({0, 0, 0});
        if (lib != nullptr) {
          const ks::TexturePtr templ = stock_face(m_Tex_Collector, now_key_num);
          lib->img_name = std::to_string(i) + keyboard_num_str;
          lib->temp_map_tex_2d = templ;
          // Without a stock face, wide and height keep the values they had.
          if (templ) {
            lib->wide = templ->width();
            lib->height = templ->height();
          }
          key_tex_ = lib;
        }
        // Taken after the pose above is set: Init_Whole_Board later moves the whole keyboard to
        // this position and rotation. The scale is the local one, to be compared with the local
        // scale of a keyboard key.
        now_key_pos = key.position();
        now_key_rot = key.rotation();
        now_key_scal_size = key.local_scale();
      } else {
        // The component goes at once, so it does not live on during the 0.1 seconds its key still
        // exists.
        if (lib != nullptr) scene().destroy_now(*lib);
        scene().destroy(key, 0.1f);
      }
    }
  }
  // Must come after the loop, since the coroutine uses the recorded pose and scale.
  start_routine(Init_Whole_Board());
  Image_clr();
}

// Fits the keyboard around the larger model. The helper keyboard_obj_dele_trans is first put where
// the painted part sits in the keyboard, then becomes the keyboard's parent, and is last moved to
// the model's pose and scaled, carrying everything else along.
ks::Routine Painter_UI::Init_Whole_Board() {
  ks::PrefStore& store = ks::prefs(engine());
  if (keyboard_obj) {
    if (now_key_num == kBodyKey) {
      const float sx = keyboard_obj->local_scale().x;
      // A model of scale 3 against a part of scale 0.5 gives a factor of 6. A zero scale falls
      // back to 1 instead of dividing by it.
      keyboard_obj_scal_fac = sx != 0 ? now_key_scal_size.x / sx : 1;
      if (keyboard_obj_dele_trans) {
        keyboard_obj_dele_trans->set_position(keyboard_obj->position());
        keyboard_obj_dele_trans->set_rotation(keyboard_obj->rotation());
      }
      // The model takes the body's place, so the body goes once its scale and pose have been read.
      scene().destroy_now(*keyboard_obj);
    } else if (collected_flag(store, kBodyKey, keyboard_num_str) == 1) {
      const ks::TexturePtr templ = stock_face(m_Tex_Collector, kBodyKey);
      if (templ) {
        const ks::TexturePtr face =
            load_key_image(ks::persistence(engine()).folder(), kBodyKey, keyboard_num_str, templ,
                           engine().log(), engine().textures());
        if (auto* r = keyboard_obj->get<ks::MeshRenderer>()) r->mat().main_texture = face;
      }
    }
  }
  // Waiting after each key spreads the cost of creating them over many frames.
  for (int n = 0; n < kCollectableKeys; ++n) {
    build_key(n);
    co_await ks::wait_end_of_frame();
  }
  co_await ks::wait_end_of_frame();
  if (keyboard_obj_dele_trans && keyboard_obj_root) {
    // The parent must be set while the helper still stands at the painted part's place; moved
    // first, it would no longer mark that place and the keyboard would not line up with the model.
    keyboard_obj_root->set_parent(keyboard_obj_dele_trans.get(), true);
    keyboard_obj_dele_trans->set_position(now_key_pos);
    keyboard_obj_dele_trans->set_rotation(now_key_rot);
    keyboard_obj_dele_trans->set_local_scale(
        {keyboard_obj_scal_fac, keyboard_obj_scal_fac, keyboard_obj_scal_fac});
  }
}

// Standard keys are all copies of key0_obj. The later ones have their own templates: number
// kStandardKeyCount + 2 takes entry 2 of the list, and a number past its end builds nothing.
void Painter_UI::build_key(int n) {
  ks::ObjRef templ = key0_obj;
  if (n >= kStandardKeyCount) {
    const auto i = static_cast<std::size_t>(n - kStandardKeyCount);
    templ =
        i < from_left_to_right_keys_objs.size() ? from_left_to_right_keys_objs[i] : ks::ObjRef();
  }
  if (!templ || !keyboard_obj_root) return;
  ks::GameObject& key = scene().instantiate(*templ, keyboard_obj_root.get());
  const ks::Vec3 place = keys_pos_obj && static_cast<std::size_t>(n) < keys_pos_obj->child_count()
                             ? keys_pos_obj->child(static_cast<std::size_t>(n)).local_position()
                             : ks::Vec3(0);
  // The painted key is created only to measure its pose and scale, then removed, leaving a gap for
  // the model.
  if (n == now_key_num) {
    key.set_local_position(place);
    const float sx = key.local_scale().x;
    keyboard_obj_scal_fac = sx != 0 ? now_key_scal_size.x / sx : 1;
    if (keyboard_obj_dele_trans) {
      keyboard_obj_dele_trans->set_position(key.position());
      keyboard_obj_dele_trans->set_rotation(key.rotation());
    }
    scene().destroy_now(key);
    return;
  }
  // The copies are for show and must not fall or be pushed, so the template's body and colliders
  // are replaced by one collider in the shape of the mesh.
  if (auto* rb = key.get<ks::Rigidbody>()) {
    rb->set_kinematic(true);
    scene().destroy_now(*rb);
  }
  for (ks::Collider* c : key.get_all<ks::Collider>()) scene().destroy_now(*c);
  auto& mc = key.add<ks::MeshCollider>();
  if (auto* r = templ->get<ks::MeshRenderer>()) mc.set_mesh(r->mesh);
  // The name has to begin with the number and be set before GetTexture starts, which reads the
  // number back from it.
  key.set_name(std::to_string(n) + "_key" + keyboard_num_str);
  key.set_tag("ref_key");
  key.set_local_position(place);
  if (collected_flag(ks::prefs(engine()), n, keyboard_num_str) == 1)
    start_routine(GetTexture(key.ref()));
}

// Puts the saved image on a collected key. The number and stock face are found before the wait,
// the image is loaded after it.
ks::Routine Painter_UI::GetTexture(ks::ObjRef key_obj) {
  const int n = key_obj ? number_of(*key_obj) : -1;
  const ks::TexturePtr templ = stock_face(m_Tex_Collector, n);
  co_await ks::wait_end_of_frame();
  // The key may have been destroyed during the wait, so the reference is tested again.
  if (!key_obj || !templ) co_return;
  const ks::TexturePtr face =
      load_key_image(ks::persistence(engine()).folder(), n, keyboard_num_str, templ, engine().log(),
                     engine().textures());
  if (auto* r = key_obj->get<ks::MeshRenderer>()) r->mat().main_texture = face;
}

// The touch flag is cleared both on opening and on closing, so no earlier hold outlasts the
// switch.
void Painter_UI::Panel_Switch(bool open) {
  if (m_Painter) {
    m_Painter->cannot_paint = open;
    m_Painter->is_touch_btn = false;
  }
  if (panel_obj) panel_obj->set_active(open);
}

// The slider value scales the preview dot and sets the stamp's side as 35 times that scale,
// rounded down: 0.5 gives 17.
void Painter_UI::Image_size() {
  if (!dot_image || !size_slider) return;
  const float v = size_slider->value;
  dot_image->object().set_local_scale({v, v, v});
  if (m_Painter)
    m_Painter->cube_sizeInPourcent =
        static_cast<std::int32_t>(dot_image->object().local_scale().x * 35);
}

// Does nothing unless all four sliders are present. Alpha is passed on twice, inside the colour
// and as the separate fade factor.
void Painter_UI::Image_clr() {
  if (!clr_h_slider || !clr_s_slider || !clr_v_slider || !clr_a_slider) return;
  const ks::Color c = ks::hsv_to_rgb(clr_h_slider->value, clr_s_slider->value, clr_v_slider->value);
  const ks::Color dot{c.r, c.g, c.b, clr_a_slider->value};
  if (dot_image) dot_image->color = dot;
  if (pick_up_clr_img) pick_up_clr_img->color = dot;
  if (m_Painter) {
    m_Painter->my_clr_1 = dot;
    m_Painter->fade_fac = clr_a_slider->value;
  }
}

// Moves the sliders to the picked colour and puts opacity back to full, whatever it was before.
void Painter_UI::Pick_Color_Finished(ks::Color clr) {
  const ks::Vec3 hsv = ks::rgb_to_hsv(clr);
  if (clr_h_slider) clr_h_slider->set_value(hsv.x);
  if (clr_s_slider) clr_s_slider->set_value(hsv.y);
  if (clr_v_slider) clr_v_slider->set_value(hsv.z);
  if (dot_image) dot_image->color = clr;
  if (clr_a_slider) clr_a_slider->set_value(1);
  if (m_Painter) m_Painter->fade_fac = 1;
}

// True means that the question has been opened, not that it was answered with yes. Refuses while
// another question is open, and refuses changes to a face already saved.
bool Painter_UI::ask(bool changes_face) {
  if (dialog_open()) return false;
  const Tex2D_Lib* lib = key_tex();
  if (lib != nullptr && lib->is_saved && changes_face) return false;
  Open_Ensure_UI();
  return true;
}

// Fills with the preview dot's colour, or opaque white when there is no dot.
void Painter_UI::ReColor() {
  if (!ask(true)) return;
  if (Tex2D_Lib* lib = key_tex())
    lib->Recolor(dot_image ? dot_image->color : ks::Color{1, 1, 1, 1});
}

void Painter_UI::Save_img() {
  if (!ask(true)) return;
  ks::prefs(engine()).set_int(kDrawScene, 0);
  if (Tex2D_Lib* lib = key_tex()) lib->Save_Action();
}

void Painter_UI::Reset_Old_Image() {
  if (!ask(true)) return;
  if (Tex2D_Lib* lib = key_tex()) lib->Reset_Old_Image();
}

void Painter_UI::Open_Ensure_UI() {
  // Zero marks a question still waiting for its answer.
  ensure_type = 0;
  if (ensure_panel_obj) ensure_panel_obj->set_active(true);
}

// The first answer wins: a second tap finds ensure_type no longer zero and is ignored. So n must
// not be 0. Answer 1 also closes the menu panel and lets painting resume.
void Painter_UI::Ensure_UI_Action(int n) {
  if (ensure_type != 0) return;  // no question is open
  ensure_type = n;
  if (ensure_panel_obj) ensure_panel_obj->set_active(false);
  if (n == 1) Panel_Switch(false);
}

// Entries that are empty or carry no Button are skipped.
void Painter_UI::Face_Saved() {
  if (ads_panel_obj) ads_panel_obj->set_active(true);
  for (const ks::ObjRef& o : edit_controls)
    if (o)
      if (auto* b = o->get<ks::Button>()) b->interactable = false;
}

void Painter_UI::Show_Save_Failed() {
  if (save_failed_panel_obj) save_failed_panel_obj->set_active(true);
}

void Painter_UI::Close_Save_Failed() {
  if (save_failed_panel_obj) save_failed_panel_obj->set_active(false);
}

// Hiding the helper hides the keyboard parented under it. The label names what the next press will
// do, so it reads "hide_keyboard" while the keyboard is shown.
void Painter_UI::Show_All_Keyboard() {
  if (!keyboard_obj_dele_trans) return;
  if (keyboard_obj_dele_trans->active_self()) {
    keyboard_obj_dele_trans->set_active(false);
    if (Show_Whole_Board_Text) Show_Whole_Board_Text->set_text_id("show_keyboard");
  } else {
    keyboard_obj_dele_trans->set_active(true);
    if (Show_Whole_Board_Text) Show_Whole_Board_Text->set_text_id("hide_keyboard");
  }
}

void Painter_UI::Back_Scene() {
  engine().load_scene("1");
}

// One call registers the whole painting screen, including Tex2D_Lib and Painter. Settings are the
// references the component is given; state entries are values it works out while running.
void register_painting(ks::Engine& engine) {
  register_tex2d_lib(engine);
  register_painter(engine);
  engine.register_component<Painter_UI>("Painter_UI")
      .setting("panel_obj", &Painter_UI::panel_obj)
      .setting("ensure_panel_obj", &Painter_UI::ensure_panel_obj)
      .setting("dot_image", &Painter_UI::dot_image)
      .setting("pick_up_clr_img", &Painter_UI::pick_up_clr_img)
      .setting("fill_btn_trans", &Painter_UI::fill_btn_trans)
      .setting("size_slider", &Painter_UI::size_slider)
      .setting("clr_h_slider", &Painter_UI::clr_h_slider)
      .setting("clr_s_slider", &Painter_UI::clr_s_slider)
      .setting("clr_v_slider", &Painter_UI::clr_v_slider)
      .setting("clr_a_slider", &Painter_UI::clr_a_slider)
      .setting("m_Painter", &Painter_UI::m_Painter)
      .state("ensure_type", &Painter_UI::ensure_type)
      .setting("keys_root", &Painter_UI::keys_root)
      .setting("m_Tex_Collector", &Painter_UI::m_Tex_Collector)
      .setting("ads_panel_obj", &Painter_UI::ads_panel_obj)
      .setting("key0_obj", &Painter_UI::key0_obj)
      .setting("from_left_to_right_keys_objs", &Painter_UI::from_left_to_right_keys_objs)
      .setting("keys_pos_obj", &Painter_UI::keys_pos_obj)
      .setting("keyboard_obj", &Painter_UI::keyboard_obj)
      .setting("keyboard_obj_root", &Painter_UI::keyboard_obj_root)
      .state("now_key_num", &Painter_UI::now_key_num)
      .state("now_key_scal_size", &Painter_UI::now_key_scal_size)
      .state("now_key_pos", &Painter_UI::now_key_pos)
      .state("now_key_rot", &Painter_UI::now_key_rot)
      .state("keyboard_obj_scal_fac", &Painter_UI::keyboard_obj_scal_fac)
      .setting("keyboard_obj_dele_trans", &Painter_UI::keyboard_obj_dele_trans)
      .setting("Show_Whole_Board_Text", &Painter_UI::Show_Whole_Board_Text)
      .state("keyboard_num_str", &Painter_UI::keyboard_num_str)
      .setting("save_failed_panel_obj", &Painter_UI::save_failed_panel_obj)
      .setting("edit_controls", &Painter_UI::edit_controls)
      .method("Panel_Switch", &Painter_UI::Panel_Switch)
      .method("Image_size", &Painter_UI::Image_size)
      .method("Image_clr", &Painter_UI::Image_clr)
      .method("ReColor", &Painter_UI::ReColor)
      .method("Save_img", &Painter_UI::Save_img)
      .method("Reset_Old_Image", &Painter_UI::Reset_Old_Image)
      .method("Ensure_UI_Action", &Painter_UI::Ensure_UI_Action)
      .method("Show_All_Keyboard", &Painter_UI::Show_All_Keyboard)
      .method("Back_Scene", &Painter_UI::Back_Scene)
      .method("Close_Save_Failed", &Painter_UI::Close_Save_Failed);
}

}  // namespace game
