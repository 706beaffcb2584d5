// Painter: turns touches into paint. One finger paints soft square stamps along its path on
// the key's working texture; two fingers pan and zoom the orthographic camera, which glides
// to its target. Lifting a painting finger commits the stroke at the next physics step into
// the undo history (up to 21 states of the face, each keeping only the tiles its commit
// changed), which undo, redo and the mirror use.
// The colour picker reads the colour under the finger from any textured object.
#pragma once

#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/gesture.h"
#include "engine/input.h"
#include "painting/face_history.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace game {

class Tex2D_Lib;

class Painter : public ks::Component {
 public:
  ks::TexturePtr Leave_Brush;  // the brush mask; only its alpha is used
  ks::RaycastHit ray_hit;
  ks::Color my_clr_1{1, 1, 1, 1};
  std::int32_t cube_sizeInPourcent = 5;  // side of the square stamp in texels
  float fade_fac = 1;
  bool cannot_paint = false;
  ks::Ref<ks::Camera> cam;
  float screen_size_fac = 0.001f;
  float two_touches_dis = 0;  // the pan-and-zoom fingers' last distance (pinch_pan_'s)
  ks::Vec2 last_hit_UV{0, 0};
  bool has_ray_hit_key = false;
  ks::ObjRef cam_dele_trans;
  float cam_orthographicSize = 5;
  ks::Ref<Tex2D_Lib> m_Tex2D_Lib;
  FaceHistory history;  // the faces after each commit; ctrl_z_num is the one shown
  std::int32_t ctrl_z_num = 0;
  std::int32_t ctrl_z_max_num = 20;
  std::int32_t shift_ctrl_z_num = 0;
  bool is_touch_btn = false;
  bool is_drawing_key = false;
  std::int32_t is_drawing_key_check_num = 0;
  std::int32_t is_drawing_key_cor_num = 0;
  bool has_to_wait_draw_action_finished = false;
  ks::Ref<ks::Text> ctrl_z_num_text;
  ks::Ref<ks::Text> shift_ctrl_z_num_text;
  ks::Ref<ks::RawImage> pick_up_clr_img;
  ks::Ref<ks::Text> pick_up_clr_txt;
  bool is_flip_x = false;

  void awake() override;
  void start() override;
  void update() override;
  void on_destroy() override;

  void Touch_Act();
  ks::Routine Inset_Draw_Action(int insert_draw_point_num0, ks::Vec2 last_hit_UV0,
                                ks::Vec2 insert_UV0, int is_drawing_key_check_num0,
                                ks::TexturePtr MaskTex);
  // One stamp of the brush at pixelUV into MaskTex (the working texture).
  void Do_Painter_hand(ks::Vec2 pixelUV, ks::Texture& MaskTex);
  void Is_Touch_Button(bool is_touch);
  void Finish_Draw_Action();
  void Ctrl_Z(bool is_shift_ctrl_z);
  void Flip_Texture();
  void Pick_Color();
  ks::Routine Do_Pick_Color();

  // Whether the key's texture component is known (finds it when it is not yet).
  bool find_tex2d_lib();
  // The touches of this frame that did not begin on a widget (a button, slider, panel or
  // dialog): only these paint, move the camera or pick, in the order of the touch list.
  const std::vector<ks::Touch>& free_touches() const { return free_touches_; }

 private:
  void sort_touches();
  // Whether the face may change: false once the player has saved it as done.
  bool face_is_editable();
  std::vector<int> widget_fingers_;  // fingers whose touch began on a widget
  std::vector<ks::Touch> free_touches_;
  ks::PinchPan pinch_pan_;  // two free fingers pan and zoom the camera
  void trim_redo_entries();
  void push_history(const ks::Texture& face);
  void write_labels();
  // The brush's footprint for the current size, mask and opacity (made again when one of
  // them changes): each texel's weight, four times, and each row's columns from its first to
  // past its last weight that is not zero.
  void make_footprint();
  std::vector<ks::TexRect> painted_;  // the blocks the stamps of the running segment touched
  std::vector<float> mask_;
  std::vector<std::pair<int, int>> mask_rows_;
  int mask_size_ = -1;
  float mask_fade_ = -1;
  const ks::Texture* mask_tex_ = nullptr;
  std::uint64_t mask_revision_ = 0;
};

void register_painter(ks::Engine& engine);

}  // namespace game
