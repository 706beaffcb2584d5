// Touch_Ctrl drives the keyboard scene: start-up, the waiting phase with two-finger pan and
// zoom, the start button, the intro, the step loop with its questions and rolls, the
// answers, the end of the run, the choice of a key, the keyboard's approach to the goal,
// the mask-panel transitions and the square view's slide. Its fields are the hub through
// which the keys, the camera follow, the hearts and the ad panel coordinate with it.
#pragma once

#include "engine/engine.h"
#include "platform/render.h"
#include "platform/widgets.h"

namespace game {

class Keys_Group;
class Key_Action;
class Tex_Collector;
class Pird_And_Heart_Manager;

class Touch_Ctrl : public ks::Component {
 public:
  ks::ObjRef cube_trans;
  ks::ObjRef cube_trans_dele;
  ks::ObjRef floor_trans;
  ks::ObjRef key_focus_root;
  bool is_cube_roting = false;
  std::int32_t rot_point_num = 0;
  float cube_rot_during = 1;
  std::vector<ks::Ref<Key_Action>> m_Key_Actions;
  bool can_cube_rot = false;
  ks::Ref<Keys_Group> m_Keys_Group;
  bool change_group_hsv_h = false;
  float keys_black_clr_tim = 0;
  float keys_pure_clr_tim = 0;
  std::int32_t step_num = 0;
  std::int32_t now_collecting_key_num = 0;
  ks::Ref<ks::Camera> UI_cam;
  ks::Ref<ks::Camera> Squard_cam;
  ks::Color cam_bg_clr{1, 0, 0, 1};
  ks::Ref<ks::Text> combo_text;
  bool key_has_already_back = false;
  std::vector<ks::Ref<ks::Text3D>> milestones_text;
  ks::ObjRef mask_panel_trans;
  bool can_keys_mag = false;
  bool can_wait_first_touch = false;
  bool has_first_touch = false;
  ks::ObjRef guide_text_obj;
  ks::ObjRef keyboard_trans;
  std::string keyboard_name;
  ks::ObjRef win_flag_trans;
  std::string keyboard_num_str;
  std::vector<ks::ObjRef> start_btn_group_objs;
  ks::Ref<ks::MeshRenderer> hero_cube_render;
  ks::Ref<Tex_Collector> m_Tex_Collector;
  ks::Ref<Pird_And_Heart_Manager> m_Pird_And_Heart_Manager;
  bool is_Start_Judge_Game = false;
  ks::ObjRef Start_Judge_Game_btn;
  std::vector<ks::ObjRef> judge_same_btns;
  std::vector<ks::ObjRef> judge_same_btns_aim_poss;
  std::int32_t now_judge_answer_is_to_step_num_index = 0;
  bool player_answer_is_correct = false;
  std::int32_t key_answer_num = 0;
  std::int32_t pre_key_answer_num_rem = 0;
  std::int32_t cube_answer_num = 0;
  ks::Ref<Key_Action> now_answer_Key_Action;
  std::int32_t pird_fly_speed_up_fac = 0;

  void awake() override;
  void start() override;
  // Keeps the buttons in the band under the square view when the window changes its size.
  void update() override;

  void Start_Btn();
  // The start controls' buttons take presses (armed) or show dimmed and take none.
  void arm_start_buttons(bool armed);
  void Switch_Mask_Panel(bool is_out);
  void Squard_View_In_Or_Out(bool is_out);
  void Finished_Ads() { can_cube_rot = true; }

  // The start-judge button: judging starts and the player gets three hearts.
  void Start_Judge_Game();
  // The judge buttons: "same" (/Canvas/SameBtn) passes true, "different" false.
  void Judge_Answer(bool is_same);
  // The ad panel: a click on the video ends the run at once as if the goal were reached.
  void Download_Ads_so_is_directly_be_end();
  void Keys_Back_To_Keyboard() { start_end_of_run(); }
  bool Is_keys_has_already_back() const { return key_has_already_back; }
  // The end of the run has begun (the keys go back; then the choosing phase).
  bool run_is_over() const { return end_of_run_started_; }

  // Pan-and-zoom state of the waiting phase (exposed for tests and dumps).
  ks::ObjRef cam_dele;
  float cam_pos_z = 0;

 private:
  ks::Routine Do_Init();
  ks::Routine Do_Switch_Mask_Panel(bool is_out);
  ks::Routine Do_Squard_View_In_Or_Out(bool is_out);
  ks::Routine Cube_Action_Ctrl();
  ks::Routine Do_Rot();
  ks::Routine Milestone_Change(int posx);
  ks::Routine Key_Group_right_wrong_actions(bool is_right);
  ks::Routine Do_Keys_Back_To_Keyboard();
  ks::Routine Do_Choose_Key();

  // The end of the run starts once, however many ways ask for it (the last milestone
  // update, the ad panel, the entry point).
  void start_end_of_run();
  void show_face(const ks::Ref<ks::MeshRenderer>& rend, int key_number);
  void fade_background();
  void lay_out_buttons();
  void press_buttons_by_keys();
  void end_hint();
  std::string guide_line_;  // the guide's own line (the choosing phase's)
  bool showing_hint_ = false;
  bool end_of_run_started_ = false;
  int laid_w_ = 0, laid_h_ = 0;
};

// The first-run hint, shown in the guide line's place the first time a player starts
// judging and gone at the first answer; the progress store remembers (int, 1) that it was
// shown and answered.
inline constexpr const char* kJudgeHintSeen = "judge_hint_seen";
inline constexpr const char* kJudgeHint = "judge_hint";  // its text id
// The waiting view's orthographic size (half its height) in a window wider than tall:
// the board across the window's width with a margin, its height within a share of it.
inline constexpr float kWaitingWidthMargin = 1.1f;
inline constexpr float kWaitingHeightShare = 0.55f;
float waiting_size_for_wide(int W, int H);
// The choosing phase's framing: the camera's distance to the board (width x height units)
// for a vertical field of view and a window aspect, so that the board fills the window's
// width with a small margin and its height stays within the middle of the window.
inline constexpr float kChoosingWidthMargin = 1.06f;
inline constexpr float kChoosingHeightShare = 0.7f;
float choosing_distance(float body_width, float body_height, float fov_degrees, float aspect);
// A pinch in the choosing phase keeps the distance between these shares of the framing's.
inline constexpr float kChoosingNearest = 0.15f, kChoosingFarthest = 1.5f;
// The highlighted key's tint: the title's yellow.
inline constexpr ks::Color kHighlightColor{0.98f, 0.82f, 0.25f, 1};
// What the choosing phase shows for a key number: its legend on one line ("Q", "! 1"),
// "键盘" for the keyboard body.
std::string key_display_name(ks::Engine& engine, int key_number);

void register_run(ks::Engine& engine);

}  // namespace game
