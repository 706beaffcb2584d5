/*
 * Calls the frame function back to back on the calling thread until it returns false.
 */
#include "platform/main_loop.h"

namespace ks {

bool run_main_loop(std::function<bool()> frame) {
  while (frame()) {
  }
  return false;
}

bool device_paces_frames() {
  return false;
}

void scene_started(const std::string&) {}

bool device_lets_program_end() {
  return true;
}

}  // namespace ks
