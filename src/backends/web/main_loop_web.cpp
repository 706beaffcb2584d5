// The browser calls the frame once per animation frame. While the data folder is being
// copied out to IndexedDB the game waits: no frame runs until its last write is kept.
// The page (shell.js) hears of each scene that starts, to keep one history entry per scene,
// and calls ks_browser_back when the browser's back button leaves one of them.
#include <SDL.h>
#include <emscripten.h>

#include "platform/main_loop.h"
#include "platform/storage.h"

namespace ks {

namespace {

EM_JS(void, ks_show_scene, (const char* name), {
  const scene = UTF8ToString(name);
  document.body.dataset.scene = scene;
  if (Module.ksSceneStarted) Module.ksSceneStarted(scene);
});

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

bool device_lets_program_end() {
  return false;
}

}  // namespace ks

// The browser's back button: the game hears it as a phone's back key, through SDL's event
// queue like a key the player pressed.
extern "C" EMSCRIPTEN_KEEPALIVE void ks_browser_back() {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = SDLK_AC_BACK;
  SDL_PushEvent(&e);
}
