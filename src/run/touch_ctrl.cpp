#include "run/touch_ctrl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "board/key_action.h"
#include "board/keyboard_layout.h"
#include "board/keys_group.h"
#include "effects/cam_ctrl.h"
#include "effects/scal_action.h"
#include "effects/sound_fx.h"
#include "engine/gesture.h"
#include "engine/input.h"
#include "hearts/pird_and_heart_manager.h"
#include "platform/persistence.h"
#include "platform/physics.h"
#include "progress/progress.h"
#include "progress/tex_collector.h"
#include "run/give_up_ctrl.h"
#include "run/question_rules.h"

namespace game {

void Touch_Ctrl::awake() {
  if (mask_panel_trans) mask_panel_trans->set_active(true);
  engine().set_target_frame_rate(60);
}

void Touch_Ctrl::start() {
  m_Tex_Collector = scene().find_component<Tex_Collector>();
  m_Pird_And_Heart_Manager = scene().find_component<Pird_And_Heart_Manager>();
  keyboard_num_str = current_suffix(ks::prefs(engine()), engine().log());
  arm_start_buttons(false);
  lay_out_buttons();
  if (guide_text_obj)
    if (auto* t = guide_text_obj->get<ks::Text>())
      // (An inactive label has not taken its text from its id yet.)
      guide_line_ = t->text_id.empty() ? t->text : engine().strings().text(t->text_id);
  start_routine(Do_Init());
}

ks::Routine Touch_Ctrl::Do_Init() {
  // 1. The run's length from the current set's counter.
  const RunLength run = run_length(ks::prefs(engine()), keyboard_num_str);
  now_collecting_key_num = run.collecting;
  step_num = run.steps;
  // 2. Starting milestone labels (and the win flag when fewer than kFlagSteps steps remain).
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
  const ks::Vec3 rig_home = camroot->local_position();
  ks::GameObject& dele = scene().create_object("cam_dele");
  dele.set_position(camroot->position());
  cam_dele = dele;
  float screen_size_fac = 1.0f / static_cast<float>(engine().screen_width());
  cam_pos_z = UI_cam->orthographic_size;
  ks::PinchPan fingers;
  // In a tall window the rig keeps the scene's quarter turn, which lays the wide board along
  // the window's height; in a wide window it faces the board straight and the view is
  // sized to show the board across the window.
  const ks::Quat scene_turn = camroot->rotation();
  const float scene_size = UI_cam->orthographic_size;
  bool turned = true;
  int waiting_w = 0, waiting_h = 0;
  auto fit_waiting_view = [&] {
    waiting_w = engine().screen_width();
    waiting_h = engine().screen_height();
    screen_size_fac = 1.0f / static_cast<float>(std::max(1, waiting_w));
    turned = waiting_w <= waiting_h;
    camroot->set_rotation(turned ? scene_turn : ks::identity_rotation());
    cam_pos_z = turned ? scene_size : waiting_size_for_wide(waiting_w, waiting_h);
    UI_cam->orthographic_size = cam_pos_z;
  };
  fit_waiting_view();

  // 5. Waiting phase: two fingers pinch (orthographic size) and pan (the rig follows the pan
  // target). The screen axes are crossed while the rig is turned.
  ks::Input* input = engine().backend<ks::Input>();
  while (!has_first_touch) {
    if (engine().screen_width() != waiting_w || engine().screen_height() != waiting_h)
      fit_waiting_view();
    if (input != nullptr && fingers.update(input->touches())) {
      if (fingers.started()) cam_dele->set_position(camroot->position());
      cam_pos_z =
          std::clamp(cam_pos_z + fingers.spread_change() * screen_size_fac * -5.0f, 0.5f, 30.0f);
      UI_cam->orthographic_size = cam_pos_z;
      const ks::Vec2 a = fingers.pan();
      ks::Vec3 p = cam_dele->position();
      if (turned) {
        p.x -= a.y * screen_size_fac * 10;
        p.y += a.x * screen_size_fac * 10;
      } else {
        p.x -= a.x * screen_size_fac * 10;
        p.y -= a.y * screen_size_fac * 10;
      }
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
  // A pan of the waiting phase is undone too, so the run's camera finds the rig where it
  // belongs (its place in the scene, under the camera follow).
  float tt = 1.5f;
  do {
    const float dt = engine().delta_time();
    tt -= dt;
    camroot->set_rotation(
        ks::nlerp(camroot->rotation(), ks::identity_rotation(), ks::smooth_fraction(5, dt)));
    camroot->set_local_position(
        ks::move_towards(camroot->local_position(), rig_home, ks::smooth_fraction(5, dt)));
    UI_cam->orthographic_size =
        ks::move_towards(UI_cam->orthographic_size, 40, ks::smooth_fraction(10, dt));
    co_await ks::wait_end_of_frame();
  } while (tt > 0);

  // 8. End of intro: the keys are let loose and the colour cycle starts.
  UI_cam->orthographic = false;
  camroot->set_rotation(ks::identity_rotation());
  camroot->set_local_position(rig_home);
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

// The start button shows dimmed and takes no press until the keyboard is built.
void Touch_Ctrl::arm_start_buttons(bool armed) {
  for (ks::ObjRef& o : start_btn_group_objs)
    if (o)
      if (auto* b = o->get<ks::Button>()) b->interactable = armed;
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
  // The slide is counted from the view's place in the window's current layout.
  auto place = [&] { return run_layout(engine().screen_width(), engine().screen_height()).square; };
  float t = 0;
  while (t < 0.5f) {
    const ks::ViewRect at = place();
    ks::ViewRect v = Squard_cam->viewport;
    v.x = at.x + (is_out ? 2 * t : 2 * t - 1);
    v.w = at.w;
    Squard_cam->viewport = v;
    t += engine().delta_time();
    co_await ks::wait_end_of_frame();
  }
  Squard_cam->viewport.x = place().x + (is_out ? -1.0f : 0.0f);
}

void Touch_Ctrl::update() {
  if (engine().screen_width() != laid_w_ || engine().screen_height() != laid_h_) lay_out_buttons();
  press_buttons_by_keys();
}

// Desktop keys press the run's buttons as a tap would (the same button, the same checks):
// left or A the answer button standing on the left, right or D the one on the right, space
// or enter the start or the start-judge button. Nothing while a panel covers the run.
void Touch_Ctrl::press_buttons_by_keys() {
  const ks::Input* input = engine().backend<ks::Input>();
  if (input == nullptr || input->key_presses().empty()) return;
  if (mask_panel_trans && mask_panel_trans->active_self()) return;
  if (m_Pird_And_Heart_Manager && m_Pird_And_Heart_Manager->ads_page_obj &&
      m_Pird_And_Heart_Manager->ads_page_obj->active_in_hierarchy())
    return;
  if (const auto* asking = scene().find_component<Give_Up_Ctrl>(); asking && asking->is_asking())
    return;
  auto click = [](ks::GameObject* o) {
    if (o == nullptr || !o->active_in_hierarchy()) return false;
    auto* b = o->get<ks::Button>();
    if (b == nullptr || !b->interactable || b->pressed()) return false;
    constexpr int kKeyFinger = 1000;  // no real finger has this id
    b->press(kKeyFinger);
    b->release(true);
    return true;
  };
  // The answer button standing on one side: the shown one furthest that way.
  auto answer_button = [&](bool left) -> ks::GameObject* {
    ks::GameObject* best = nullptr;
    for (ks::ObjRef& o : judge_same_btns) {
      if (!o || !o->active_in_hierarchy()) continue;
      if (best == nullptr ||
          (left ? o->position().x < best->position().x : o->position().x > best->position().x))
        best = o.get();
    }
    return best;
  };
  for (const ks::KeyPress& k : input->key_presses()) {
    if (k.ctrl) continue;
    switch (k.key) {
      case ks::Key::left:
      case ks::Key::a:
        click(answer_button(true));
        break;
      case ks::Key::right:
      case ks::Key::d:
        click(answer_button(false));
        break;
      case ks::Key::space:
      case ks::Key::enter: {
        bool done = false;
        for (ks::ObjRef& o : start_btn_group_objs) done = done || click(o.get());
        if (!done) click(Start_Judge_Game_btn.get());
        break;
      }
      default:
        break;
    }
  }
}

void Touch_Ctrl::lay_out_buttons() {
  laid_w_ = engine().screen_width();
  laid_h_ = engine().screen_height();
  const RunLayout l = run_layout(laid_w_, laid_h_);
  const float scale = ks::canvas_scale(laid_w_, laid_h_);
  if (scale <= 0) return;
  // The buttons are anchored at the canvas's centre.
  const float y = (l.buttons_y - static_cast<float>(laid_h_) * 0.5f) / scale;
  auto put = [&](ks::ObjRef& o) {
    if (!o) return;
    if (auto* r = o->get<ks::RectTransform>()) {
      r->anchored_position.y = y;
      r->layout_from_root();
    }
  };
  for (ks::ObjRef& o : start_btn_group_objs) put(o);
  put(Start_Judge_Game_btn);
  for (ks::ObjRef& o : judge_same_btns) put(o);
  for (ks::ObjRef& o : judge_same_btns_aim_poss) put(o);
}

void Touch_Ctrl::show_face(const ks::Ref<ks::MeshRenderer>& rend, int key_number) {
  if (rend && m_Tex_Collector) rend->mat().main_texture = m_Tex_Collector->texture(key_number);
}

void Touch_Ctrl::fade_background() {
  if (keys_black_clr_tim > 0) return;
  UI_cam->background_color = ks::move_towards(UI_cam->background_color, ks::Color{0, 0, 0, 1},
                                              ks::smooth_fraction(1, engine().delta_time()));
}

ks::Routine Touch_Ctrl::Cube_Action_Ctrl() {
  ks::Random& rnd = engine().random();
  // 1. The first question: the cube's picture, then, 2 s later, the answer key's.
  cube_answer_num = first_cube_number(rnd);
  show_face(hero_cube_render, cube_answer_num);
  co_await ks::wait_seconds(2);
  key_answer_num = pre_key_answer_num_rem = first_answer_key(rnd);
  now_answer_Key_Action = m_Key_Actions.at(static_cast<std::size_t>(key_answer_num));
  now_answer_Key_Action->Be_Answer(true);
  show_face(now_answer_Key_Action->rend, key_answer_num);
  // 3. The start-judge button pops up.
  Start_Judge_Game_btn->set_local_scale({0, 0, 0});
  Start_Judge_Game_btn->set_active(true);
  scal_action_of(*Start_Judge_Game_btn).Do_Scal(false, false, false);
  is_Start_Judge_Game = false;
  now_judge_answer_is_to_step_num_index = step_num;
  // 4. The judging starts with the button.
  while (!is_Start_Judge_Game) co_await ks::wait_end_of_frame();
  // 5. The judge buttons take its place.
  if (Start_Judge_Game_btn) scal_action_of(*Start_Judge_Game_btn).Do_Scal(true, true, false);
  for (ks::ObjRef& b : judge_same_btns) {
    if (!b) continue;
    b->set_local_scale({0, 0, 0});
    b->set_active(true);
    scal_action_of(*b).Do_Scal(false, false, false);
  }
  player_answer_is_correct = false;
  // 6. Each correct answer becomes one roll.
  for (;;) {
    if (step_num <= 0) co_return;
    if (!can_cube_rot || !player_answer_is_correct) {
      if (can_cube_rot) fade_background();
      co_await ks::wait_end_of_frame();
      continue;
    }
    player_answer_is_correct = false;
    --step_num;
    if (step_num == 0 && m_Pird_And_Heart_Manager) m_Pird_And_Heart_Manager->Is_Settele();
    while (is_cube_roting) co_await ks::wait_end_of_frame();
    start_routine(Do_Rot());
    now_judge_answer_is_to_step_num_index = step_num;
    fade_background();
    co_await ks::wait_end_of_frame();
  }
}

ks::Routine Touch_Ctrl::Do_Rot() {
  ks::Random& rnd = engine().random();
  is_cube_roting = true;
  if (step_num <= 0) {
    // The last roll: no new question; the answer key and the judge buttons go.
    if (now_answer_Key_Action) now_answer_Key_Action->Be_Answer(false);
    for (ks::ObjRef& b : judge_same_btns)
      if (b) scal_action_of(*b).Do_Scal(true, true, false);
  } else {
    // The next question; the answer key always comes from the other half of 0..67.
    key_answer_num = next_answer_key(key_answer_num, rnd);
    if (key_answer_num != pre_key_answer_num_rem) {
      if (now_answer_Key_Action) now_answer_Key_Action->Be_Answer(false);
      now_answer_Key_Action = m_Key_Actions.at(static_cast<std::size_t>(key_answer_num));
      now_answer_Key_Action->Be_Answer(true);
      show_face(now_answer_Key_Action->rend, key_answer_num);
      pre_key_answer_num_rem = key_answer_num;
    }
    cube_answer_num = cube_number_for(key_answer_num, rnd);
    show_face(hero_cube_render, cube_answer_num);
  }
  start_routine(Milestone_Change(static_cast<int>(std::trunc(cube_trans->position().x))));
  // The cube hangs from the pivot placed on its lower +x edge.
  cube_trans_dele->set_position(
      cube_trans->child(static_cast<std::size_t>(rot_point_num)).position());
  rot_point_num = rot_point_num < 3 ? rot_point_num + 1 : 0;
  cube_trans->set_parent(cube_trans_dele.get(), true);
  if (m_Pird_And_Heart_Manager) m_Pird_And_Heart_Manager->Des_Pird();
  // The judge buttons may swap places.
  const bool keep = buttons_keep_places(rnd);
  ks::Vec3 aim[2] = {judge_same_btns_aim_poss.at(keep ? 0 : 1)->position(),
                     judge_same_btns_aim_poss.at(keep ? 1 : 0)->position()};
  float rot_angel_rem = 90;
  const float T = rnd.range(0.41f, 0.8f);
  cube_rot_during = T;
  float t = T;
  while (t > 0) {
    const float dt = engine().delta_time();
    const float d = rot_angel_rem * dt / t;
    rot_angel_rem -= d;
    cube_trans_dele->rotate_local({0, 0, 1}, -d);
    if (step_num > 0) {
      const float p = std::clamp((T - t) / T, 0.0f, 1.0f);
      for (std::size_t i = 0; i < 2 && i < judge_same_btns.size(); ++i) {
        if (!judge_same_btns[i]) continue;
        ks::GameObject& b = *judge_same_btns[i];
        b.set_position(b.position() + (aim[i] - b.position()) * p);
      }
    }
    t -= dt;
    co_await ks::wait_end_of_frame();
  }
  cube_trans_dele->set_local_rotation(ks::euler_degrees({0, 0, -90}));
  cube_trans->set_parent(nullptr, true);
  cube_trans->set_local_scale({1, 1, 1});
  cube_trans->set_position({std::trunc(cube_trans->position().x), 0, 0});
  Play_Fx(engine(), Fx::landing);
  co_await ks::wait_end_of_frame();
  cube_trans_dele->set_local_rotation(ks::identity_rotation());
  ++pird_fly_speed_up_fac;
  if (m_Pird_And_Heart_Manager)
    m_Pird_And_Heart_Manager->Create_Pird(static_cast<float>(pird_fly_speed_up_fac) * 0.04f);
  const ks::Vec3 c = cube_trans->position();
  const ks::Vec3 f = floor_trans->position();
  floor_trans->set_position({c.x, f.y, f.z});
  key_focus_root->set_position({c.x, c.y, key_focus_root->position().z});
  change_group_hsv_h = true;
  is_cube_roting = false;
}

ks::Routine Touch_Ctrl::Milestone_Change(int posx) {
  // 1. The win flag stands at the goal once fewer than kFlagSteps steps remain.
  if (flag_stands(step_num) && !win_flag_trans->active_self()) {
    win_flag_trans->set_active(true);
    const int n = flag_distance(step_num, posx >= 0);
    win_flag_trans->set_position(cube_trans->position() +
                                 ks::Vec3(1, 0, 0) * static_cast<float>(n));
  }
  // 2., 3. The new count pops up where the cube lands, the old one shrinks where it was.
  ks::Text3D& label0 = *milestones_text.at(0);
  ks::Text3D& label1 = *milestones_text.at(1);
  label0.object().set_local_scale({0, 0, 0});
  if (!label1.text.empty()) label1.object().set_local_scale({1, 1, 1});
  for (int i = 0; i < 2; ++i) {
    ks::Text3D& label = i == 0 ? label0 : label1;
    label.object().set_position({static_cast<float>(posx + 1 - i), -1, 0});
    const int n = step_num + i;
    label.set_text(n >= 1 ? std::to_string(n) : "^_^");
  }
  // 4. The judging starts with the button.
  float tim = 0.4f;
  do {
    const float dt = engine().delta_time();
    tim -= dt;
    label0.object().set_local_scale(
        ks::move_towards(label0.object().local_scale(), ks::Vec3(1), ks::smooth_fraction(10, dt)));
    label1.object().set_local_scale(
        ks::move_towards(label1.object().local_scale(), ks::Vec3(0), ks::smooth_fraction(10, dt)));
    co_await ks::wait_end_of_frame();
  } while (tim > 0);
  // 5.
  label0.object().set_local_scale({1, 1, 1});
  label1.object().set_local_scale({0, 0, 0});
  if (step_num == 0) start_end_of_run();
}

void Touch_Ctrl::Start_Judge_Game() {
  // One press: the button stays pressable while it shrinks, and a second press would make a
  // second row of hearts whose first is never removed.
  if (is_Start_Judge_Game) return;
  is_Start_Judge_Game = true;
  if (m_Pird_And_Heart_Manager) m_Pird_And_Heart_Manager->Create_Hearts();
  // The first time a player judges: one line on what to do, until the first answer.
  if (ks::prefs(engine()).get_int(kJudgeHintSeen) == 0 && guide_text_obj) {
    if (auto* t = guide_text_obj->get<ks::Text>()) {
      t->set_text_id(kJudgeHint);
      guide_text_obj->set_active(true);
      showing_hint_ = true;
    }
  }
}

void Touch_Ctrl::end_hint() {
  if (!showing_hint_) return;
  showing_hint_ = false;
  ks::prefs(engine()).set_int(kJudgeHintSeen, 1);
  if (guide_text_obj) {
    if (auto* t = guide_text_obj->get<ks::Text>()) t->set_text(guide_line_);
    guide_text_obj->set_active(false);
  }
}

void Touch_Ctrl::Judge_Answer(bool is_same) {
  // Answers count only while the cube stands still and the current step's question is up
  // (and never after the steps have run out).
  if (now_judge_answer_is_to_step_num_index != step_num || is_cube_roting || step_num <= 0) return;
  end_hint();
  const bool right = answer_is_right(cube_answer_num, key_answer_num, is_same);
  Play_Fx(engine(), right ? Fx::right : Fx::wrong);
  if (right)
    player_answer_is_correct = true;
  else if (m_Pird_And_Heart_Manager)
    m_Pird_And_Heart_Manager->Des_Aim_Heart(false);
  start_routine(Key_Group_right_wrong_actions(right));
}

ks::Routine Touch_Ctrl::Key_Group_right_wrong_actions(bool is_right) {
  if (is_right) {
    keys_pure_clr_tim = 0.5f;
    if (m_Keys_Group) m_Keys_Group->key_focus_root_trans_rot_speed = 1.5f;
  } else {
    keys_black_clr_tim = 0.4f;
    UI_cam->background_color = cam_bg_clr;
  }
  ks::Vec3 center_pos(0);
  int n = 0;
  for (const auto& k : m_Key_Actions) {
    if (!k) continue;
    center_pos += k->object().position();
    ++n;
  }
  if (n > 0) center_pos /= static_cast<float>(n);
  co_await ks::wait_end_of_frame();
  // One key per frame: the reaction ripples through the keyboard in key-number order.
  for (std::size_t i = 0; i < m_Key_Actions.size(); ++i) {
    if (m_Key_Actions[i]) m_Key_Actions[i]->Do_Right_Wrong_Action(is_right, center_pos);
    co_await ks::wait_end_of_frame();
  }
}

void Touch_Ctrl::start_end_of_run() {
  if (end_of_run_started_) return;
  end_of_run_started_ = true;
  start_routine(Do_Keys_Back_To_Keyboard());
}

ks::Routine Touch_Ctrl::Do_Keys_Back_To_Keyboard() {
  if (combo_text) combo_text->text = "";
  Squard_View_In_Or_Out(true);
  can_cube_rot = false;
  if (m_Keys_Group) {
    m_Keys_Group->set_enabled(false);
    m_Keys_Group->can_group_clr = false;
  }
  // The keys go back strictly one after another.
  for (std::size_t i = 0; i < m_Key_Actions.size(); ++i) {
    UI_cam->background_color = ks::move_towards(UI_cam->background_color, ks::Color{0, 0, 0, 1},
                                                ks::smooth_fraction(1, engine().delta_time()));
    key_has_already_back = false;
    if (!m_Key_Actions[i]) continue;
    m_Key_Actions[i]->Keys_Back_To_Keyboard();
    while (!Is_keys_has_already_back()) co_await ks::wait_end_of_frame();
  }
  UI_cam->background_color = {0, 0, 0, 1};
  start_routine(Do_Choose_Key());
}

void Touch_Ctrl::Download_Ads_so_is_directly_be_end() {
  step_num = 0;
  if (now_answer_Key_Action) now_answer_Key_Action->Be_Answer(false);
  for (ks::ObjRef& b : judge_same_btns)
    if (b) scal_action_of(*b).Do_Scal(true, true, false);
  if (m_Pird_And_Heart_Manager) m_Pird_And_Heart_Manager->Des_Pird();
  // The cube stands where it is.
  cube_trans->set_parent(nullptr, true);
  cube_trans->set_local_scale({1, 1, 1});
  const float x = std::trunc(cube_trans->position().x);
  cube_trans->set_position({x, 0, 0});
  const ks::Vec3 f = floor_trans->position();
  floor_trans->set_position({x, f.y, f.z});
  key_focus_root->set_position({x, 0, key_focus_root->position().z});
  change_group_hsv_h = true;
  if (!win_flag_trans->active_self()) {
    win_flag_trans->set_active(true);
    win_flag_trans->set_position(cube_trans->position() + ks::Vec3(x >= 0 ? 1.0f : 0.0f, 0, 0));
  }
  for (ks::ObjRef& b : judge_same_btns)
    if (b) b->set_active(false);
  start_end_of_run();
}

float waiting_size_for_wide(int W, int H) {
  const BodySize body = keyboard_body();
  const float aspect = static_cast<float>(std::max(1, W)) / static_cast<float>(std::max(1, H));
  // Half the view's height: the board across most of the width, and within the upper part
  // of the height, clear of the start button.
  return std::max(body.width * kWaitingWidthMargin / (2 * aspect),
                  body.height / (2 * kWaitingHeightShare));
}

float choosing_distance(float body_width, float body_height, float fov_degrees, float aspect) {
  const float half = std::tan(glm::radians(fov_degrees) * 0.5f);
  // The board with a little margin fills the window's width, and its height stays within
  // the middle of the window, clear of the guide line at the top.
  const float for_width = body_width * kChoosingWidthMargin / (2 * half * aspect);
  const float for_height = body_height / (2 * half * kChoosingHeightShare);
  return std::max(for_width, for_height);
}

std::string key_display_name(ks::Engine& engine, int key_number) {
  if (key_number == kBodyKey) return engine.strings().text("body_name");
  if (key_number < 0 || key_number >= kCollectableKeys) return "";
  const KeyPlace place = key_place(key_number);
  std::string name = place.legend.empty() ? place.id : place.legend;
  std::replace(name.begin(), name.end(), '\n', ' ');
  return name;
}

ks::Routine Touch_Ctrl::Do_Choose_Key() {
  // First step.
  if (auto* cam_ctrl = scene().find_component<Cam_Ctrl>()) cam_ctrl->can_cam_action = false;
  cube_trans->set_active(false);
  floor_trans->set_active(false);
  // The goal's props stand between the camera and the board: they go with the cube.
  if (win_flag_trans) win_flag_trans->set_active(false);
  for (const ks::Ref<ks::Text3D>& label : milestones_text)
    if (label) label->object().set_active(false);
  // (A first-run hint that no answer ended gives the guide line back.)
  showing_hint_ = false;
  if (guide_text_obj) guide_text_obj->set_active(true);
  ks::Text* guide = guide_text_obj ? guide_text_obj->get<ks::Text>() : nullptr;
  if (guide != nullptr) guide->set_text(guide_line_);
  const std::string guide_line = guide_line_;
  const ks::ObjRef camroot = Squard_cam->object().parent();
  ks::GameObject& dele = scene().create_object("cam_dele");
  dele.set_position(camroot->position());
  const ks::ObjRef cam_dele_trans = dele;
  cam_dele = dele;
  bool has_chosed = false;
  float cam_pos_z = camroot->position().z;
  ks::PinchPan fingers;
  ks::Vec3 select_obj_pos_rem(0), select_obj_scal_rem(0);
  ks::Color select_obj_clr_rem{1, 1, 1, 1};
  ks::ObjRef touch_began_select_obj = scene().create_object("touch_began_select_obj");
  ks::ObjRef select_obj = object();
  const ks::ObjRef select_obj_rem_trans = object();
  ks::Input* input = engine().backend<ks::Input>();
  ks::Physics* physics = engine().backend<ks::Physics>();
  // The UI camera hangs in front of the rig: its distance to the board follows the rig's z.
  const float cam_offset_z = UI_cam->object().local_position().z;
  const BodySize body = keyboard_body();
  // The rig's z for a camera `distance` in front of the board.
  auto rig_z_for = [&](float distance) {
    return keyboard_trans->position().z - distance - cam_offset_z;
  };
  auto distance_of = [&](float rig_z) {
    return keyboard_trans->position().z - (rig_z + cam_offset_z);
  };
  auto framed_distance = [&] {
    return choosing_distance(body.width, body.height, UI_cam->field_of_view, UI_cam->aspect());
  };
  // The board framed: the rig glides to face its centre at the framing distance.
  {
    const ks::Vec3 k = keyboard_trans->position();
    dele.set_position({k.x, k.y, camroot->position().z});
    cam_pos_z = rig_z_for(framed_distance());
  }
  ks::Vec3 keyboard_was = keyboard_trans->position();
  int screen_w = engine().screen_width(), screen_h = engine().screen_height();

  auto put_back = [&] {
    if (select_obj_rem_trans->child_count() == 0) return;
    ks::GameObject& o = select_obj_rem_trans->child(0);
    o.set_position(select_obj_pos_rem);
    o.set_local_scale(select_obj_scal_rem);
    if (auto* r = o.get_in_children<ks::MeshRenderer>()) r->mat().color = select_obj_clr_rem;
    o.set_parent(nullptr, true);
    if (guide != nullptr) guide->set_text(guide_line);
  };
  auto something_highlighted = [&] { return select_obj_rem_trans->child_count() > 0; };
  auto key_number_of = [&](const ks::GameObject& o) {
    if (o.name() == keyboard_name) return kBodyKey;
    const std::string& name = o.name();
    int k = -1;
    const std::string head = name.substr(0, name.find('_'));
    std::from_chars(head.data(), head.data() + head.size(), k);
    return k;
  };
  // The key or the keyboard body under a screen point; nullptr for nothing or anything else
  // (`hit` says whether the ray hit at all).
  auto pick = [&](ks::Vec2 p, bool& hit) -> ks::GameObject* {
    hit = false;
    if (physics == nullptr) return nullptr;
    const auto h = physics->raycast(UI_cam->screen_point_to_ray(p));
    if (!h || h->object == nullptr) return nullptr;
    hit = true;
    if (h->object->compare_tag("key0") || h->object->name() == keyboard_name) return h->object;
    return nullptr;
  };
  auto choose = [&](ks::GameObject& o) {
    ks::PrefStore& store = ks::prefs(engine());
    if (o.compare_tag("key0")) {
      const int k = key_number_of(o);
      if (k < 0 || k >= kCollectableKeys) return;
      if (!is_collected(store, k, keyboard_num_str)) {
        const int c = store.get_int(std::string(kNowCollectingKeyNum) + keyboard_num_str);
        now_collecting_key_num = c <= 0 ? 1 : c;
      }
      collect_key(store, k, keyboard_num_str);
      has_chosed = true;
    } else if (o.name() == keyboard_name) {
      collect_key(store, kBodyKey, keyboard_num_str);
      has_chosed = true;
    }
  };
  // The point of the board's plane seen at a screen point.
  auto board_point = [&](ks::Vec2 p) -> std::optional<ks::Vec3> {
    const ks::Ray r = UI_cam->screen_point_to_ray(p);
    if (std::abs(r.direction.z) < 1e-6f) return std::nullopt;
    const float t = (keyboard_trans->position().z - r.origin.z) / r.direction.z;
    if (t <= 0) return std::nullopt;
    return r.origin + r.direction * t;
  };

  for (;;) {
    if (has_chosed) {
      Play_Fx(engine(), Fx::key_chosen);
      Switch_Mask_Panel(true);
      co_return;
    }
    // The view follows the board while it still glides to the goal, and is framed again
    // when the window changes its shape.
    const ks::Vec3 k_now = keyboard_trans->position();
    cam_dele_trans->set_position(cam_dele_trans->position() +
                                 ks::Vec3(k_now.x - keyboard_was.x, k_now.y - keyboard_was.y, 0));
    keyboard_was = k_now;
    if (engine().screen_width() != screen_w || engine().screen_height() != screen_h) {
      screen_w = engine().screen_width();
      screen_h = engine().screen_height();
      cam_dele_trans->set_position({k_now.x, k_now.y, camroot->position().z});
      cam_pos_z = rig_z_for(framed_distance());
    }
    const int touches = input != nullptr ? input->touch_count() : 0;
    if (touches >= 2) {
      // Two fingers pan and zoom; the highlighted key goes back first.
      put_back();
      fingers.update(input->touches());
      if (fingers.started()) {
        // The gesture starts from where the rig is, so it does not move the view by itself.
        cam_dele_trans->set_position(camroot->position());
        cam_pos_z = camroot->position().z;
      }
      const float d = fingers.spread();
      const float before = fingers.previous_spread();
      // A pinch scales the distance to the board by the fingers' spread, about the point
      // between them: what is under the fingers stays under them.
      const float framed = framed_distance();
      const float now = distance_of(cam_pos_z);
      float wanted = now;
      if (d > 1 && before > 1) wanted = now * before / d;
      wanted = std::clamp(wanted, framed * kChoosingNearest, framed * kChoosingFarthest);
      const ks::Vec2 centre = fingers.midpoint();
      ks::Vec3 p = cam_dele_trans->position();
      if (wanted != now && now > 0) {
        if (const auto at = board_point(centre)) {
          const float f = 1 - wanted / now;
          p.x += (at->x - p.x) * f;
          p.y += (at->y - p.y) * f;
        }
      }
      cam_pos_z = rig_z_for(wanted);
      // A drag moves the board with the fingers: pixels to units at the board's distance.
      const float per_pixel = 2 * wanted * std::tan(glm::radians(UI_cam->field_of_view) * 0.5f) /
                              static_cast<float>(std::max(1, engine().screen_height()));
      const ks::Vec2 a = fingers.pan();
      p.x -= a.x * per_pixel;
      p.y -= a.y * per_pixel;
      cam_dele_trans->set_position(p);
    } else if (touches == 1) {
      const ks::Touch& t0 = input->touch(0);
      if (t0.phase == ks::TouchPhase::began) {
        bool hit = false;
        if (ks::GameObject* o = pick(t0.position, hit)) {
          touch_began_select_obj = *o;
        } else if (!hit && something_highlighted()) {
          put_back();
          touch_began_select_obj = cam_dele_trans;
        }
      } else if (t0.phase == ks::TouchPhase::ended) {
        bool hit = false;
        ks::GameObject* o = pick(t0.position, hit);
        if (o != nullptr && touch_began_select_obj.get() == o) {
          if (select_obj.get() == o) {
            choose(*o);
          } else {
            // Highlight: raised 2 units toward the camera, enlarged by a tenth, tinted in
            // the title's yellow, and named in the guide line's place.
            put_back();
            select_obj = *o;
            o->set_parent(select_obj_rem_trans.get(), true);
            select_obj_scal_rem = o->local_scale();
            select_obj_pos_rem = o->position();
            // It rises along the line of sight, so it stays where the finger is and a
            // near camera does not push it off the window's edge.
            const ks::Vec3 eye = UI_cam->object().position();
            const float raised_z = keyboard_trans->position().z - 2;
            const float along = std::abs(select_obj_pos_rem.z - eye.z) > 1e-4f
                                    ? (raised_z - eye.z) / (select_obj_pos_rem.z - eye.z)
                                    : 1.0f;
            o->set_position({eye.x + (select_obj_pos_rem.x - eye.x) * along,
                             eye.y + (select_obj_pos_rem.y - eye.y) * along, raised_z});
            o->set_local_scale(select_obj_scal_rem * 1.1f);
            Play_Fx(engine(), Fx::key_highlighted);
            if (auto* r = o->get_in_children<ks::MeshRenderer>()) {
              select_obj_clr_rem = r->mat().color;
              r->mat().color = kHighlightColor;
            }
            if (guide != nullptr) guide->set_text(key_display_name(engine(), key_number_of(*o)));
          }
        } else {
          select_obj = object();
          put_back();
        }
        touch_began_select_obj = cam_dele_trans;
      }
    }
    camroot->set_position(
        ks::move_towards(camroot->position(),
                         {cam_dele_trans->position().x, cam_dele_trans->position().y, cam_pos_z},
                         ks::smooth_fraction(5, engine().delta_time())));
    co_await ks::wait_end_of_frame();
  }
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
      .method("Keys_Back_To_Keyboard", &Touch_Ctrl::Keys_Back_To_Keyboard)
      .method("Download_Ads_so_is_directly_be_end",
              &Touch_Ctrl::Download_Ads_so_is_directly_be_end);
}

}  // namespace game
