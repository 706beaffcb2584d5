#include "run/touch_ctrl.h"

#include <algorithm>

#include "board/key_action.h"
#include "board/keys_group.h"
#include "effects/cam_ctrl.h"
#include "hearts/pird_and_heart_manager.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "progress/progress.h"
#include "progress/tex_collector.h"

namespace game {

void Touch_Ctrl::awake() {
  if (mask_panel_trans) mask_panel_trans->set_active(true);
  engine().set_target_frame_rate(60);
}

void Touch_Ctrl::start() {
  m_Tex_Collector = scene().find_component<Tex_Collector>();
  m_Pird_And_Heart_Manager = scene().find_component<Pird_And_Heart_Manager>();
  keyboard_num_str = current_suffix(ks::prefs(engine()), engine().log());
  start_routine(Do_Init());
}

ks::Routine Touch_Ctrl::Do_Init() {
  // 1. The run's length from the current set's counter.
  const RunLength run = run_length(ks::prefs(engine()), keyboard_num_str);
  now_collecting_key_num = run.collecting;
  step_num = run.steps;
  // 2. Starting milestone labels (and the win flag when fewer than 20 steps remain).
  start_routine(Milestone_Change(-1));
  // 3.
  m_Keys_Group = scene().find_component<Keys_Group>();
  co_await ks::wait_end_of_frame();

  // 4. The opening transition; the pan target starts at the camera rig.
  start_routine(Do_Switch_Mask_Panel(false));
  // A handle, not a reference: the rig may be destroyed while this routine waits.
  const ks::ObjRef camroot = Squard_cam->object().parent();
  if (!camroot)
    throw std::runtime_error("Touch_Ctrl: the square camera " + Squard_cam->object().path() +
                             " is not under a camera rig");
  ks::GameObject& dele = scene().create_object("cam_dele");
  dele.set_position(camroot->position());
  cam_dele = dele;
  const float screen_size_fac = 1.0f / static_cast<float>(engine().screen_width());
  cam_pos_z = UI_cam->orthographic_size;
  float two_touches_dis = 0;

  // 5. Waiting phase: two fingers pinch (orthographic size) and pan (the rig follows the pan
  // target). The screen axes are crossed here on purpose: the rig is turned in this phase.
  ks::Input* input = engine().backend<ks::Input>();
  while (!has_first_touch) {
    if (input != nullptr && input->touch_count() >= 2) {
      const ks::Touch& t0 = input->touch(0);
      const ks::Touch& t1 = input->touch(1);
      if (t1.phase == ks::TouchPhase::began) {
        cam_dele->set_position(camroot->position());
        two_touches_dis = glm::distance(t0.position, t1.position);
      }
      const float d = glm::distance(t0.position, t1.position);
      cam_pos_z =
          std::clamp(cam_pos_z + (d - two_touches_dis) * screen_size_fac * -5.0f, 0.5f, 30.0f);
      two_touches_dis = d;
      UI_cam->orthographic_size = cam_pos_z;
      const ks::Vec2 a = (t0.delta_position + t1.delta_position) * 0.5f;
      ks::Vec3 p = cam_dele->position();
      p.x -= a.y * screen_size_fac * 10;
      p.y += a.x * screen_size_fac * 10;
      cam_dele->set_position(p);
    }
    const ks::Vec3 target(cam_dele->position().x, cam_dele->position().y, camroot->position().z);
    camroot->set_position(ks::move_towards(camroot->position(), target,
                                           ks::smooth_fraction(5, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }

  // 6. The start button was pressed.
  scene().destroy(*cam_dele);
  start_routine(Cube_Action_Ctrl());
  start_routine(Do_Squard_View_In_Or_Out(false));
  if (auto* cam_ctrl = scene().find_component<Cam_Ctrl>()) cam_ctrl->can_cam_action = true;

  // 7. Intro: the rig turns to the identity and the view widens, 1.5 s whatever the rate.
  float tt = 1.5f;
  do {
    const float dt = engine().delta_time();
    tt -= dt;
    camroot->set_rotation(
        ks::nlerp(camroot->rotation(), ks::identity_rotation(), ks::smooth_fraction(5, dt)));
    UI_cam->orthographic_size =
        ks::move_towards(UI_cam->orthographic_size, 40, ks::smooth_fraction(10, dt));
    co_await ks::wait_end_of_frame();
  } while (tt > 0);

  // 8. End of intro: the keys are let loose and the colour cycle starts.
  UI_cam->orthographic = false;
  camroot->set_rotation(ks::identity_rotation());
  can_cube_rot = true;
  can_keys_mag = true;
  if (m_Keys_Group) m_Keys_Group->Group_Clr();

  // 9. The keyboard's approach to the goal during the last 10 steps; never ends.
  while (step_num > 10) co_await ks::wait_end_of_frame();
  if (cube_trans->position().x - keyboard_trans->position().x > 45) {
    ks::Vec3 p = keyboard_trans->position();
    p.x = cube_trans->position().x - 45;
    keyboard_trans->set_position(p);
  }
  const ks::Vec3 aim_pos(win_flag_trans->position().x, keyboard_trans->position().y,
                         keyboard_trans->position().z);
  for (;;) {
    keyboard_trans->set_position(ks::move_towards(keyboard_trans->position(), aim_pos,
                                                  ks::smooth_fraction(1, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }
}

void Touch_Ctrl::Start_Btn() {
  if (!can_wait_first_touch) return;
  has_first_touch = true;
  for (ks::ObjRef& o : start_btn_group_objs)
    if (o) o->set_active(false);
}

void Touch_Ctrl::Switch_Mask_Panel(bool is_out) {
  start_routine(Do_Switch_Mask_Panel(is_out));
}

ks::Routine Touch_Ctrl::Do_Switch_Mask_Panel(bool is_out) {
  ks::ObjRef panel = mask_panel_trans;
  if (is_out) {
    panel->set_active(true);
    panel->set_local_scale({0, 0, 0});
  } else {
    panel->set_local_scale(ks::Vec3(1.1f));
  }
  const ks::Vec3 target = is_out ? ks::Vec3(1.1f) : ks::Vec3(0);
  float r = 0.5f;
  do {
    const float dt = engine().delta_time();
    panel->set_local_scale(
        ks::move_towards(panel->local_scale(), target, ks::smooth_fraction(7, dt)));
    r -= dt;
    co_await ks::wait_end_of_frame();
  } while (r > 0);
  if (is_out)
    engine().load_scene("2");
  else
    panel->set_active(false);
}

void Touch_Ctrl::Squard_View_In_Or_Out(bool is_out) {
  start_routine(Do_Squard_View_In_Or_Out(is_out));
}

ks::Routine Touch_Ctrl::Do_Squard_View_In_Or_Out(bool is_out) {
  float t = 0;
  while (t < 0.5f) {
    ks::ViewRect v = Squard_cam->viewport;
    v.x = is_out ? 2 * t : 2 * t - 1;
    v.w = 1;
    Squard_cam->viewport = v;
    t += engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  Squard_cam->viewport.x = is_out ? -1.0f : 0.0f;
}

// The step loop and the milestone labels come with the rounds of a run.
ks::Routine Touch_Ctrl::Cube_Action_Ctrl() {
  co_return;
}
ks::Routine Touch_Ctrl::Milestone_Change(int /*posx*/) {
  co_return;
}

void register_run(ks::Engine& engine) {
  engine.register_component<Touch_Ctrl>("Touch_Ctrl")
      .setting("cube_trans", &Touch_Ctrl::cube_trans)
      .setting("cube_trans_dele", &Touch_Ctrl::cube_trans_dele)
      .setting("floor_trans", &Touch_Ctrl::floor_trans)
      .setting("key_focus_root", &Touch_Ctrl::key_focus_root)
      .state("is_cube_roting", &Touch_Ctrl::is_cube_roting)
      .state("rot_point_num", &Touch_Ctrl::rot_point_num)
      .state("cube_rot_during", &Touch_Ctrl::cube_rot_during)
      .state("m_Key_Actions", &Touch_Ctrl::m_Key_Actions)
      .state("can_cube_rot", &Touch_Ctrl::can_cube_rot)
      .state("m_Keys_Group", &Touch_Ctrl::m_Keys_Group)
      .state("change_group_hsv_h", &Touch_Ctrl::change_group_hsv_h)
      .state("keys_black_clr_tim", &Touch_Ctrl::keys_black_clr_tim)
      .state("keys_pure_clr_tim", &Touch_Ctrl::keys_pure_clr_tim)
      .state("step_num", &Touch_Ctrl::step_num)
      .state("now_collecting_key_num", &Touch_Ctrl::now_collecting_key_num)
      .setting("UI_cam", &Touch_Ctrl::UI_cam)
      .setting("Squard_cam", &Touch_Ctrl::Squard_cam)
      .setting("cam_bg_clr", &Touch_Ctrl::cam_bg_clr)
      .setting("combo_text", &Touch_Ctrl::combo_text)
      .state("key_has_already_back", &Touch_Ctrl::key_has_already_back)
      .setting("milestones_text", &Touch_Ctrl::milestones_text)
      .setting("mask_panel_trans", &Touch_Ctrl::mask_panel_trans)
      .state("can_keys_mag", &Touch_Ctrl::can_keys_mag)
      .state("can_wait_first_touch", &Touch_Ctrl::can_wait_first_touch)
      .state("has_first_touch", &Touch_Ctrl::has_first_touch)
      .setting("guide_text_obj", &Touch_Ctrl::guide_text_obj)
      .setting("keyboard_trans", &Touch_Ctrl::keyboard_trans)
      .state("keyboard_name", &Touch_Ctrl::keyboard_name)
      .setting("win_flag_trans", &Touch_Ctrl::win_flag_trans)
      .state("keyboard_num_str", &Touch_Ctrl::keyboard_num_str)
      .setting("start_btn_group_objs", &Touch_Ctrl::start_btn_group_objs)
      .setting("hero_cube_render", &Touch_Ctrl::hero_cube_render)
      .state("m_Tex_Collector", &Touch_Ctrl::m_Tex_Collector)
      .state("m_Pird_And_Heart_Manager", &Touch_Ctrl::m_Pird_And_Heart_Manager)
      .state("is_Start_Judge_Game", &Touch_Ctrl::is_Start_Judge_Game)
      .setting("Start_Judge_Game_btn", &Touch_Ctrl::Start_Judge_Game_btn)
      .setting("judge_same_btns", &Touch_Ctrl::judge_same_btns)
      .setting("judge_same_btns_aim_poss", &Touch_Ctrl::judge_same_btns_aim_poss)
      .state("now_judge_answer_is_to_step_num_index",
             &Touch_Ctrl::now_judge_answer_is_to_step_num_index)
      .state("player_answer_is_correct", &Touch_Ctrl::player_answer_is_correct)
      .state("key_answer_num", &Touch_Ctrl::key_answer_num)
      .state("pre_key_answer_num_rem", &Touch_Ctrl::pre_key_answer_num_rem)
      .state("cube_answer_num", &Touch_Ctrl::cube_answer_num)
      .state("now_answer_Key_Action", &Touch_Ctrl::now_answer_Key_Action)
      .state("pird_fly_speed_up_fac", &Touch_Ctrl::pird_fly_speed_up_fac)
      .state("cam_pos_z", &Touch_Ctrl::cam_pos_z)
      .method("Start_Btn", &Touch_Ctrl::Start_Btn)
      .method("Switch_Mask_Panel", &Touch_Ctrl::Switch_Mask_Panel)
      .method("Squard_View_In_Or_Out", &Touch_Ctrl::Squard_View_In_Or_Out)
      .method("Finished_Ads", &Touch_Ctrl::Finished_Ads)
      .method("Start_Judge_Game", &Touch_Ctrl::Start_Judge_Game)
      .method("Judge_Answer", &Touch_Ctrl::Judge_Answer)
      .method("Keys_Back_To_Keyboard", &Touch_Ctrl::Keys_Back_To_Keyboard);
}

}  // namespace game
