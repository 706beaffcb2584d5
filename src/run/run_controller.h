// RunController drives the keyboard scene: start-up, the waiting phase with two-finger pan
// and zoom, the start button, the intro, the step loop with its questions and rolls, the
// answers, the end of the run, the choice of a key, the keyboard's approach to the goal,
// the mask-panel transitions and the square view's slide. It owns the run's state
// (RunState); the keys group, the keys, the camera follow, the hearts and the ad panel read
// it through RunView and tell the run what happened through its events (RunEvents).
#pragma once

#include "engine/engine.h"
#include "platform/render.h"
#include "platform/widgets.h"
#include "run/run_state.h"
#include "run/run_view.h"

namespace game {

class StockFaces;

class RunController : public RunView {
 public:
  // Scene settings.
  ks::ObjRef hero_cube;
  ks::ObjRef cube_pivot;
  ks::ObjRef floor;
  ks::ObjRef key_focus_root;
  ks::Ref<ks::Camera> board_camera;   // the view of the board and the swarm
  ks::Ref<ks::Camera> square_camera;  // the square view that follows the cube
  ks::Color wrong_answer_background{1, 0, 0, 1};
  ks::Ref<ks::Text> combo_text;
  std::vector<ks::Ref<ks::Text3D>> milestone_labels;
  ks::ObjRef mask_panel_trans;
  ks::ObjRef guide_text;
  ks::ObjRef keyboard;
  ks::ObjRef win_flag;
  std::vector<ks::ObjRef> start_buttons;
  ks::Ref<ks::MeshRenderer> hero_cube_renderer;
  ks::ObjRef start_judging_button;
  std::vector<ks::ObjRef> answer_buttons;
  std::vector<ks::ObjRef> answer_button_slots;

  ks::Ref<StockFaces> m_Tex_Collector;

  // RunView.
  RunEvents& events() override { return events_; }
  ks::ObjRef hero_cube_object() const override { return hero_cube; }
  const std::string& keyboard_suffix() const override { return state_.keyboard_num_str; }
  bool mask_panel_shown() const override {
    return mask_panel_trans && mask_panel_trans->active_self();
  }
  bool keys_swarm() const override { return state_.keys_swarm; }
  bool is_cube_rolling() const override { return state_.is_cube_rolling; }
  int steps_left() const override { return state_.steps_left; }

  // The whole state, for the scene's own dialogs and for tests; tests may also change it.
  const RunState& state() const { return state_; }
  RunState& state() { return state_; }

  void awake() override;
  void start() override;
  // Keeps the buttons in the band under the square view when the window changes its size.
  void update() override;

  void press_start();
  // The start controls' buttons take presses (armed) or show dimmed and take none.
  void arm_start_buttons(bool armed);
  void switch_mask_panel(bool is_out);
  void slide_square_view(bool is_out);
  // The ad panel gave a heart back: the cube may roll again.
  void resume_after_ad() { state_.can_roll = true; }

  // The start-judge button: judging starts and the player gets three hearts.
  void start_judging();
  // The judge buttons: "same" (/Canvas/SameButton) passes true, "different" false.
  void judge_answer(bool is_same);
  // The ad panel: a click on the video ends the run at once as if the goal were reached.
  void end_run_by_ad_click();
  void keys_back_to_keyboard() { start_end_of_run(); }
  // The end of the run has begun (the keys go back; then the choosing phase).
  bool run_is_over() const { return end_of_run_started_; }

  // The point the view pans to in the waiting and choosing phases (exposed for tests).
  ks::ObjRef pan_target;

 private:
  ks::Routine start_up();
  ks::Routine mask_panel_transition(bool is_out);
  ks::Routine square_view_slide(bool is_out);
  ks::Routine step_loop();
  ks::Routine roll();
  ks::Routine update_milestones(int posx);
  ks::Routine call_keys_back();
  ks::Routine choose_key();

  // The end of the run starts once, however many ways ask for it (the last milestone
  // update, the ad panel, the entry point).
  void start_end_of_run();
  void show_face(const ks::Ref<ks::MeshRenderer>& renderer, int key_number);
  void fade_background();
  void lay_out_buttons();
  void press_buttons_by_keys();
  void end_hint();
  std::string guide_line_;  // the guide's own line (the choosing phase's)
  bool showing_hint_ = false;
  bool end_of_run_started_ = false;
  int laid_w_ = 0, laid_h_ = 0;
  // The ad panel, once the hearts ran out and it opened.
  ks::ObjRef ad_panel_;
  RunState state_;
  RunEvents events_;
  friend void register_run(ks::Engine& engine);
};

// The waiting phase's two fingers: a pinch changes the orthographic size by this much per
// window width of spread, within the limits; a pan moves the view this many units per window
// width.
inline constexpr float kWaitingZoomPerWidth = 5.0f;
inline constexpr float kWaitingZoomSmallest = 0.5f, kWaitingZoomLargest = 30.0f;
inline constexpr float kWaitingPanPerWidth = 10.0f;
// The intro after the start button: how long it lasts and the size the view widens to.
inline constexpr float kIntroSeconds = 1.5f;
inline constexpr float kIntroViewSize = 40.0f;
// The first question's answer key comes this many seconds after the cube's picture.
inline constexpr double kAnswerKeyDelay = 2;
// A roll's length is drawn from this range (seconds).
inline constexpr float kRollSecondsShortest = 0.41f, kRollSecondsLongest = 0.8f;
// The keyboard glides to the goal during the last kApproachSteps steps, starting no further
// than kKeyboardLag units behind the cube.
inline constexpr int kApproachSteps = 10;
inline constexpr float kKeyboardLag = 45.0f;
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
