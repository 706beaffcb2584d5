#include "board/keys_group.h"

#include <climits>

#include "board/key_action.h"
#include "platform/persistence.h"
#include "progress/progress.h"
#include "progress/stock_faces.h"
#include "run/touch_ctrl.h"

namespace game {

namespace {
// Distance in the x-y plane only, as the colour rings spread around the cube.
float planar_distance(ks::Vec3 a, ks::Vec3 b) {
  return glm::length(ks::Vec2(a.x - b.x, a.y - b.y));
}
}  // namespace

void Keys_Group::start() {
  keyboard_num_str = current_suffix(ks::prefs(engine()), engine().log());
  m_Touch_Ctrl = scene().find_component<Touch_Ctrl>();
  const std::string name = "keyboard" + keyboard_num_str;
  if (m_Touch_Ctrl) m_Touch_Ctrl->keyboard_name = name;
  if (keyboard_obj) keyboard_obj->set_name(name);
  if (key_focus_trans) key_focus_trans_move_up_dis = key_focus_trans->local_position().y;
  start_routine(Init_Keys());
  Calculate_key_focus_trans_move_forward_dis_fac();
}

void Keys_Group::Calculate_key_focus_trans_move_forward_dis_fac() {
  // Frames in 40 seconds at the current frame rate. A frame time of 0 (paused, or the very
  // first frame) would divide by zero: the target frame rate stands in for it.
  const float dt = engine().delta_time();
  int fps = 0;
  if (dt > 0) {
    // Capped so that 40 seconds of frames fit an int at any frame time, however small.
    constexpr int kMaxFps = INT_MAX / 40;
    const float per_second = 1.0f / dt;
    fps = per_second < static_cast<float>(kMaxFps) ? static_cast<int>(per_second) : kMaxFps;
  } else {
    fps = engine().target_frame_rate() > 0 ? engine().target_frame_rate() : 60;
  }
  sec_frame_count = std::max(1, fps * 40);
  key_focus_trans_move_forward_dis_fac = 20.0f / static_cast<float>(sec_frame_count);
}

ks::Routine Keys_Group::Init_Keys() {
  co_await ks::wait_end_of_frame();
  while (m_Touch_Ctrl && m_Touch_Ctrl->mask_panel_trans &&
         m_Touch_Ctrl->mask_panel_trans->active_self())
    co_await ks::wait_end_of_frame();

  ks::Persistence& store = ks::persistence(engine());
  auto* texs = scene().find_component<StockFaces>();
  // The body's painted face, when the player has chosen it before.
  if (keyboard_obj && collected_flag(store.prefs(), kBodyKey, keyboard_num_str) == 1 &&
      texs != nullptr)
    if (auto* rend = keyboard_obj->get<ks::MeshRenderer>())
      rend->mat().main_texture =
          load_key_image(store.folder(), kBodyKey, keyboard_num_str, texs->texture(kBodyKey),
                         engine().log(), engine().textures());

  for (int k = 0; k < kCollectableKeys; ++k) {
    ks::GameObject& root = scene().instantiate(*key_root_obj, &object());
    root.set_name(std::to_string(k) + "_key_root");
    root.set_local_position(keys_pos_obj->child(static_cast<std::size_t>(k)).local_position());
    root.set_local_euler({0, 180, 0});
    co_await ks::wait_end_of_frame();
  }
  for (int n = 0; n < kCollectableKeys; ++n) {
    const ks::GameObject& tmpl =
        n <= 71 ? *key0_obj : *from_left_to_right_keys_objs.at(static_cast<std::size_t>(n - 72));
    ks::GameObject& key = scene().instantiate(tmpl, &object());
    key.set_name(std::to_string(n) + "_key");
    key.set_local_position(keys_pos_obj->child(static_cast<std::size_t>(n)).local_position());
    Key_Action& action = key.add<Key_Action>();
    if (m_Touch_Ctrl) m_Touch_Ctrl->m_Key_Actions.push_back(&action);
    group_rend.push_back(key.get_in_children<ks::MeshRenderer>());
    co_await ks::wait_end_of_frame();
  }
  co_await ks::wait_end_of_frame();
  if (m_Touch_Ctrl) {
    m_Touch_Ctrl->can_wait_first_touch = true;
    m_Touch_Ctrl->arm_start_buttons(true);
  }
}

void Keys_Group::key_focus_Action() {
  const int S = std::max(1, sec_frame_count);
  const int f = static_cast<int>(engine().frame_count() % static_cast<std::uint64_t>(S));
  if (f == S - 1) key_focus_trans_move_direct_is_forward = !key_focus_trans_move_direct_is_forward;
  const int p = key_focus_trans_move_direct_is_forward ? f : S - f;
  const float a = key_focus_trans_move_forward_dis_fac * static_cast<float>(p) + 10;
  const float h = (a - 10) * 0.4f + 3;
  key_focus_trans_move_up_dis = h;
  key_focus_trans->set_local_position({0, h, a});
  const float dt = engine().delta_time();
  if (key_focus_root_trans_rot_speed > 1) key_focus_root_trans_rot_speed -= 0.1f * dt;
  key_focus_root_trans->rotate_local({0, 0, 1},
                                     dt * (h - 30) * key_focus_root_trans_rot_speed * 1.25f);
}

ks::Routine Keys_Group::Do_Group_Clr() {
  Calculate_key_focus_trans_move_forward_dis_fac();
  can_group_clr = true;
  h0 = engine().random().range(0.0f, 1.0f);
  for (;;) {
    if (!can_group_clr) co_return;
    Touch_Ctrl& tc = *m_Touch_Ctrl;
    const float dt = engine().delta_time();
    const ks::Vec3 cube = cube_trans->position();
    if (tc.keys_black_clr_tim > 0) {
      // The dark flash after a wrong answer.
      tc.keys_black_clr_tim -= dt;
      for (auto& r : group_rend)
        if (r) r->mat().color = ks::move_towards(r->mat().color, {0, 0, 0, 1}, dt * 8);
    } else if (tc.keys_pure_clr_tim > 0) {
      // The bright flash after a right answer: one hue for every key.
      tc.keys_pure_clr_tim -= dt;
      for (auto& r : group_rend) {
        if (!r) continue;
        const ks::Vec3 pos = r->object().position();
        const float d = planar_distance(pos, cube);
        const float V = std::max(0.85f - 0.02f * d, 0.1f);
        const float S = std::clamp(0.1f * V + 0.65f - 0.01f * (pos.z - 10), 0.1f, 0.8f);
        const float H = ks::frac(h0 + 0.3f);
        r->mat().color = ks::move_towards(r->mat().color, ks::hsv_to_rgb(H, S, V), dt * 8);
      }
      tc.change_group_hsv_h = false;
    } else {
      // The normal tint: hue rings around the cube.
      for (auto& r : group_rend) {
        if (!r) continue;
        const ks::Vec3 pos = r->object().position();
        const float d = planar_distance(pos, cube);
        const float H = ks::frac(d * 0.02f + h0);
        const float V = std::max(0.9f - 0.015f * d, 0.1f);
        const float S = std::clamp(0.1f * V + 0.8f - 0.01f * (pos.z - 10), 0.1f, 0.9f);
        r->mat().color = ks::move_towards(r->mat().color, ks::hsv_to_rgb(H, S, V), dt * 5);
      }
      if (tc.change_group_hsv_h) {
        tc.change_group_hsv_h = false;
        h0 = ks::frac(h0 + 0.024317f);
      }
    }
    co_await ks::wait_end_of_frame();
    co_await ks::wait_end_of_frame();
  }
}

void register_board(ks::Engine& engine) {
  engine.register_component<Keys_Group>("Keys_Group")
      .setting("key0_obj", &Keys_Group::key0_obj)
      .setting("from_left_to_right_keys_objs", &Keys_Group::from_left_to_right_keys_objs)
      .setting("key_root_obj", &Keys_Group::key_root_obj)
      .setting("keys_pos_obj", &Keys_Group::keys_pos_obj)
      .setting("key_focus_root_trans", &Keys_Group::key_focus_root_trans)
      .setting("key_focus_trans", &Keys_Group::key_focus_trans)
      .setting("sec_frame_count", &Keys_Group::sec_frame_count)
      .setting("key_focus_trans_move_forward_dis_fac",
               &Keys_Group::key_focus_trans_move_forward_dis_fac)
      .setting("key_focus_trans_move_up_dis", &Keys_Group::key_focus_trans_move_up_dis)
      .setting("key_focus_trans_move_direct_is_forward",
               &Keys_Group::key_focus_trans_move_direct_is_forward)
      .setting("key_focus_root_trans_rot_speed", &Keys_Group::key_focus_root_trans_rot_speed)
      .state("m_Touch_Ctrl", &Keys_Group::m_Touch_Ctrl)
      .state("group_rend", &Keys_Group::group_rend)
      .setting("can_group_clr", &Keys_Group::can_group_clr)
      .setting("cube_trans", &Keys_Group::cube_trans)
      .setting("keyboard_obj", &Keys_Group::keyboard_obj)
      .state("keyboard_num_str", &Keys_Group::keyboard_num_str)
      .state("h0", &Keys_Group::h0);
  register_key_action(engine);
}

}  // namespace game
