// The program's frame loop, run the way the device runs programs: on a desktop a loop that
// calls the frame until it returns false; in a browser one call per animation frame, the
// browser's own loop going on after run_main_loop has returned.
#pragma once

#include <functional>
#include <string>

namespace ks {

// Runs `frame` until it returns false. Returns true when the frames go on after the return
// (the browser's loop): then everything the frame uses must outlive this call.
bool run_main_loop(std::function<bool()> frame);

// Whether the device paces the frames itself (a browser's animation frames): then the
// runner does not wait between frames.
bool device_paces_frames();

// Tells the device which scene now runs (a browser page shows it on its body element as
// data-scene, for its tests and tools); nothing on a desktop.
void scene_started(const std::string& name);

// Whether the program may end itself when the game asks to quit (the back key on the title
// screen): a desktop closes the window; a browser tab would be left with a dead page, so there
// the request is not followed and the title stays.
bool device_lets_program_end();

}  // namespace ks
