// The state of one run, owned by the run controller: the steps and the question on screen,
// the roll under way, the phases' flags and what the parts told it. The parts of the scene
// read what they need of it through RunView and never change it; the controller's dumps
// show it member by member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/scene.h"

namespace game {

struct RunState {
  // The run's length and the set's counter of keys being collected.
  std::int32_t steps_left = 0;
  std::int32_t now_collecting_key_num = 0;
  std::string keyboard_num_str;    // the current set's suffix
  std::string keyboard_body_name;  // the name of the keyboard body's object: "keyboard" + suffix

  // The parts that joined the run, and the keys in key-number order as they were built.
  ks::ObjRef keys_group;
  ks::ObjRef birds_and_hearts;
  std::vector<ks::ObjRef> keys;

  // Phases: the start button is armed once the keys are built; it was pressed; the intro
  // is over and the keys swarm; the start-judge button was pressed.
  bool start_armed = false;
  bool started = false;
  bool keys_swarm = false;
  bool judging_started = false;

  // The question on screen: the cube's key, the answer key (and the one whose face is
  // shown, which changes only when the answer key does), the step it belongs to.
  std::int32_t cube_key_number = 0;
  std::int32_t answer_key_number = 0;
  std::int32_t shown_answer_key_number = 0;
  ks::ObjRef answer_key;
  std::int32_t question_step = 0;
  // A right answer waits for the step loop to turn it into a roll.
  bool right_answer_pending = false;

  // Rolling: allowed (not while the ad panel asks), under way, its length in seconds, the
  // pivot edge of the next roll (0..3), the rolls so far (each speeds the next bird up).
  bool can_roll = false;
  bool is_cube_rolling = false;
  float roll_duration = 1;
  std::int32_t roll_pivot = 0;
  std::int32_t rolls = 0;

  // The keys group's flashes and pending hue step, as it last told them.
  float dark_flash_time = 0;
  float bright_flash_time = 0;
  bool hue_step_pending = false;

  // The end of the run: the key called back last is nearly home.
  bool key_is_back = false;

  // The waiting phase's zoom: the orthographic size of the board camera.
  float waiting_zoom = 0;
};

}  // namespace game
