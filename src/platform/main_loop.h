// The program's frame loop, run the way the device runs programs: on a desktop a loop that
// calls the frame until it returns false; in a browser one call per animation frame, the
// browser's own loop going on after run_main_loop has returned.
#pragma once

#include <functional>

namespace ks {

// Runs `frame` until it returns false. Returns true when the frames go on after the return
// (the browser's loop): then everything the frame uses must outlive this call.
bool run_main_loop(std::function<bool()> frame);

}  // namespace ks
