// The browser calls the frame once per animation frame. While the data folder is being
// copied out to IndexedDB the game waits: no frame runs until its last write is kept.
#include <emscripten.h>

#include "platform/main_loop.h"
#include "platform/storage.h"

namespace ks {

namespace {

EM_JS(void, ks_show_scene, (const char* name),
      { document.body.dataset.scene = UTF8ToString(name); });

std::function<bool()>& loop_frame() {
  static std::function<bool()> frame;
  return frame;
}

void browser_frame() {
  if (storage_busy()) return;
  if (!loop_frame()()) emscripten_cancel_main_loop();
}

}  // namespace

bool run_main_loop(std::function<bool()> frame) {
  loop_frame() = std::move(frame);
  emscripten_set_main_loop(browser_frame, 0, 0);
  return true;
}

bool device_paces_frames() {
  return true;
}

void scene_started(const std::string& name) {
  ks_show_scene(name.c_str());
}

}  // namespace ks
