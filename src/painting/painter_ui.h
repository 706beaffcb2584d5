// Painter_UI: the controller of the painting scene. At start it keeps the chosen key's
// model in front of the camera and prepares its face, then builds the whole keyboard around
// it one key per frame with the collected faces. It owns the brush sliders and preview, the
// menu panel, the confirmation dialog of fill, save and reset, the show/hide button of the
// whole keyboard and the way back to the keyboard scene.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/widgets.h"

namespace game {

class Painter;
class Tex_Collector;
class Tex2D_Lib;

class Painter_UI : public ks::Component {
 public:
  ks::ObjRef panel_obj;
  ks::ObjRef ensure_panel_obj;
  ks::Ref<ks::RawImage> dot_image;
  ks::Ref<ks::RawImage> pick_up_clr_img;
  ks::ObjRef fill_btn_trans;
  ks::Ref<ks::Slider> size_slider;
  ks::Ref<ks::Slider> clr_h_slider, clr_s_slider, clr_v_slider, clr_a_slider;
  ks::Ref<Painter> m_Painter;
  std::int32_t ensure_type = -1;
  ks::ObjRef keys_root;
  ks::Ref<Tex_Collector> m_Tex_Collector;
  ks::ObjRef ads_panel_obj;
  ks::ObjRef key0_obj;
  std::vector<ks::ObjRef> from_left_to_right_keys_objs;
  ks::ObjRef keys_pos_obj;
  ks::ObjRef keyboard_obj;
  ks::ObjRef keyboard_obj_root;
  std::int32_t now_key_num = 0;
  ks::Vec3 now_key_scal_size{1, 1, 1};
  ks::Vec3 now_key_pos{0, 0, 0};
  ks::Quat now_key_rot{1, 0, 0, 0};
  float keyboard_obj_scal_fac = 1;
  ks::ObjRef keyboard_obj_dele_trans;
  ks::Ref<ks::Text> Show_Whole_Board_Text;
  std::string keyboard_num_str;
  // The panel that tells the player a confirmed save did not reach the file.
  ks::ObjRef save_failed_panel_obj;
  // The buttons that change the face (undo, redo, flip, fill, reset, save): turned off once
  // the key has been saved as done.
  std::vector<ks::ObjRef> edit_controls;

  void start() override;

  void Panel_Switch(bool open);
  void Image_size();
  void Image_clr();
  void Pick_Color_Finished(ks::Color clr);
  void ReColor();
  void Save_img();
  void Reset_Old_Image();
  void Open_Ensure_UI();
  void Ensure_UI_Action(int n);
  void Show_All_Keyboard();
  void Back_Scene();
  ks::Routine Init_Whole_Board();
  ks::Routine GetTexture(ks::ObjRef key_obj);
  // A confirmed save reached the file: the saved panel is shown and the face's controls off.
  void Face_Saved();
  void Show_Save_Failed();
  void Close_Save_Failed();
  // Whether a question is open or its answer is still being carried out: one at a time.
  bool dialog_open() const { return ensure_type == 0 || ensure_type == 1; }

  // The Tex2D_Lib of the key being painted (null before start or once it is gone).
  Tex2D_Lib* key_tex() const;

 private:
  void build_key(int n);
  // Opens the dialog for a confirmable action, unless one is open or the face is saved.
  bool ask(bool changes_face);
  ks::Ref<Tex2D_Lib> key_tex_;
};

// Registers Tex2D_Lib, Painter and Painter_UI.
void register_painting(ks::Engine& engine);

}  // namespace game
