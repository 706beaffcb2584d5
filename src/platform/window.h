// The game's window and its OpenGL context (SDL2 + libepoxy).
//
// On a desktop this is a resizable, high-DPI aware window; headless (tests, screenshots on
// a machine with no display) it is SDL's offscreen video driver, which gives a real GL
// context through EGL and Mesa's llvmpipe without any X or Wayland server. Either way the
// renderer draws into its own framebuffer object, so the frame can be read back the same.
//
// The context is OpenGL 3.3 core, or OpenGL ES 3.0 when that is what the platform offers
// (or when asked for); shaders are written in the common subset of both.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks {

struct WindowOptions {
  // Headless: no visible window; SDL's offscreen driver is chosen unless SDL_VIDEODRIVER
  // names another one. Frames are the engine's configured screen size.
  bool headless = false;
  // Size of the window in screen coordinates (the drawable may be larger on high-DPI).
  int width = 540, height = 960;
  // Where the window opens (screen coordinates of its top-left corner); centred when not
  // given, or when the place is on no display now.
  std::optional<int> x, y;
  std::string title = "Keyswarm";
  bool vsync = true;
  // Try OpenGL ES 3.0 first instead of OpenGL 3.3 core.
  bool prefer_gles = false;
  // Headless only, for the renderer: the window, its context, the programs and the frame
  // buffer are made on a thread of their own while the program goes on (loading the scene,
  // stepping frames that are not drawn); the first use of GL waits for them. For runs that
  // draw only late frames (screenshots): the driver's start-up then overlaps the frames.
  bool start_in_background = false;
};

// A rectangle in screen coordinates (top-left corner, y down, as window systems count).
struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
// What the window manager draws around the window's inside: the title bar and the borders.
struct WindowFrame {
  int top = 30, left = 0, bottom = 0, right = 0;
};

// Where a window of `w` x `h` (its inside, as SDL counts it) opens, given the usable area of
// each display (without panels and docks; the first is the primary one): at the remembered
// place (`x`, `y`: the inside's top-left corner) when its title bar is still on a display,
// else centred on the first display. The window with its frame fits inside that display's
// usable area: it is shrunk when needed, keeping its shape, and moved in from the edges.
ScreenRect place_window(int w, int h, std::optional<int> x, std::optional<int> y,
                        const std::vector<ScreenRect>& usable, const WindowFrame& frame = {});

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws WindowError with one line of explanation when no window can be shown: no X11 or
// Wayland display, SDL's invisible drivers (offscreen, dummy) asked for, or SDL falling
// back to one of them when its video starts (a DISPLAY that names no X server).
void require_display();

class Window {
 public:
  // Opens the window and makes its GL context current; throws WindowError with SDL's
  // reason when no context can be had.
  explicit Window(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool headless() const { return headless_; }
  bool gles() const { return gles_; }
  // Drawable size in pixels (the window size times the display scale).
  void drawable_size(int& w, int& h) const;
  // The window's place and size in screen coordinates, to open it there next time.
  void placement(int& x, int& y, int& w, int& h) const;
  void make_current();
  // Leaves no context current on the calling thread, so another thread can take it.
  void release_current();
  // Frees what the window library keeps for the calling thread (its error text, its record
  // of the current context): the last call of a thread the library did not start.
  static void leave_thread();
  void swap();
  // Milliseconds spent creating the window and its context.
  double creation_ms() const { return creation_ms_; }
  // "OpenGL 3.3 (Core Profile) Mesa ..." as the driver reports it, and the renderer name.
  const std::string& gl_version() const { return gl_version_; }
  const std::string& gl_renderer() const { return gl_renderer_; }
  const std::string& video_driver() const { return video_driver_; }

 private:
  // The window library's window and its GL context (defined with the backend).
  struct Native;
  std::unique_ptr<Native> native_;
  bool headless_ = false;
  bool gles_ = false;
  double creation_ms_ = 0;
  std::string gl_version_, gl_renderer_, video_driver_;
};

}  // namespace ks
