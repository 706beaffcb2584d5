// KeysGroup owns the 3D keyboard of the current set: it builds the key roots and keys one
// object per frame after the opening transition, moves the focus point the flying keys are
// pulled to, and runs the colour cycle that tints the keys in rings around the hero cube.
// It follows the run through the run's events: it hovers the answer key, makes the keys
// react to the answers, flashes after them and sends the keys back at the end.
#pragma once

#include "engine/engine.h"
#include "platform/render.h"

namespace game {

class BoardKey;
class RunView;

class KeysGroup : public ks::Component {
 public:
  ks::ObjRef key0_obj;
  std::vector<ks::ObjRef> from_left_to_right_keys_objs;
  ks::ObjRef key_root_template;
  ks::ObjRef keys_pos_obj;
  ks::ObjRef focus_root;
  ks::ObjRef focus_point;
  std::int32_t focus_period_frames = 1200;
  float focus_depth_per_frame = 0.035f;
  float focus_height = 0;
  bool focus_moving_out = false;
  float focus_spin_speed = 1;
  ks::Ref<RunView> run;  // read: the mask panel; told: the keys built, the tint
  std::vector<ks::Ref<ks::MeshRenderer>> key_renderers;
  bool colour_cycle_on = false;
  ks::ObjRef hero_cube;
  ks::ObjRef keyboard_obj;
  std::string keyboard_num_str;

  void start() override;
  void update() override {
    if (colour_cycle_on) move_focus();
  }
  // Starts the colour cycle (when the keys start to swarm).
  void start_colour_cycle() { start_routine(colour_cycle()); }

  // Base hue of the colour cycle (state, for tests and dumps).
  float base_hue = 0;

  // The flashes after an answer (seconds left) and whether the hue steps on at the next
  // turn of the cycle; the cycle counts them down, the run is told them.
  float dark_flash_time() const { return dark_flash_time_; }
  float bright_flash_time() const { return bright_flash_time_; }
  bool hue_step_pending() const { return hue_step_pending_; }
  // The flash after an answer: bright after a right one, dark after a wrong one.
  static constexpr float kBrightFlashSeconds = 0.5f, kDarkFlashSeconds = 0.4f;
  void flash(bool right_answer);
  // The hue steps on one notch at the cycle's next normal pass (after a roll).
  void step_hue();

 private:
  ks::Routine build_keys();
  ks::Routine colour_cycle();
  // One key per frame, in key-number order, reacts to the answer.
  ks::Routine keys_react(bool is_right);
  void move_focus();
  void compute_focus_speed();
  void follow_the_run();
  // Tells the run the flashes and the hue step as they are now.
  void tell_tint();
  BoardKey* key(int number) const;
  void show_face(BoardKey& key, int number);
  std::vector<ks::Ref<BoardKey>> keys_;
  float dark_flash_time_ = 0;
  float bright_flash_time_ = 0;
  bool hue_step_pending_ = false;
};

void register_board(ks::Engine& engine);

}  // namespace game
