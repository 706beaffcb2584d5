#include <SDL.h>

#include "backends/gl/gl_api.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace ks {

namespace {
struct ContextKind {
  bool gles;
  int major, minor;
};

SDL_GLContext try_context(SDL_Window* w, ContextKind k) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                      k.gles ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  // Forward compatible: what macOS needs for a core profile; no change elsewhere.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, k.gles ? 0 : SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, k.major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, k.minor);
  return SDL_GL_CreateContext(w);
}
// The usable area of every display there is now (without panels and docks).
std::vector<ScreenRect> usable_areas() {
  std::vector<ScreenRect> out;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(i, &r) == 0 && r.w > 0 && r.h > 0)
      out.push_back({r.x, r.y, r.w, r.h});
  }
  return out;
}

}  // namespace

void require_display() {
  // A browser page is a display of its own.
  if (std::string_view(SDL_GetPlatform()) == "Emscripten") return;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool named = (x11 != nullptr && *x11 != 0) || (wayland != nullptr && *wayland != 0);
  const char* forced = std::getenv("SDL_VIDEODRIVER");
  const std::string driver = forced != nullptr ? forced : "";
  if (driver == "offscreen" || driver == "dummy")
    throw WindowError("no display: SDL_VIDEODRIVER=" + driver +
                      " shows no window; run with --headless, or unset it");
  if (!named && driver.empty())
    throw WindowError(
        "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; run with --headless to play "
        "without a window");
  // A DISPLAY that names no X server (and no Wayland either) makes SDL fall back to an
  // invisible driver: a window nobody sees, drawn for ever. Which driver SDL really takes
  // is known only once its video starts.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;  // the window will tell why
  const char* d = SDL_GetCurrentVideoDriver();
  const std::string chosen = d != nullptr ? d : "";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (chosen == "offscreen" || chosen == "dummy")
    throw WindowError(std::string("no display: ") +
                      (x11 != nullptr && *x11 != 0
                           ? "DISPLAY=" + std::string(x11) + " names no X server that answers"
                           : std::string("no Wayland compositor answers")) +
                      " (SDL fell back to its invisible " + chosen +
                      " driver); play from a desktop session, under xvfb-run, or with --headless");
}

struct Window::Native {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

Window::Window(const WindowOptions& options)
    : native_(std::make_unique<Native>()), headless_(options.headless) {
  const auto t0 = std::chrono::steady_clock::now();
  // With no display and no driver named, SDL would try Wayland and X11 and fail; headless
  // runs use the offscreen driver (EGL) unless the environment names a driver itself.
  if (headless_ && std::getenv("SDL_VIDEODRIVER") == nullptr)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw WindowError(std::string("cannot start SDL video: ") + SDL_GetError());
  if (const char* d = SDL_GetCurrentVideoDriver()) video_driver_ = d;

  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);  // frames are drawn into our own FBO
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (headless_)
    flags |= SDL_WINDOW_HIDDEN;
  else
    flags |= SDL_WINDOW_RESIZABLE;
  int w = headless_ ? 16 : options.width, h = headless_ ? 16 : options.height;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  // A browser page sizes its canvas itself.
  const bool place = !headless_ && std::string_view(SDL_GetPlatform()) != "Emscripten";
  const std::vector<ScreenRect> areas = place ? usable_areas() : std::vector<ScreenRect>{};
  WindowFrame frame;  // a guess until the window manager tells its own
  if (!areas.empty()) {
    const ScreenRect r = place_window(w, h, options.x, options.y, areas, frame);
    x = r.x;
    y = r.y;
    w = r.w;
    h = r.h;
  }
  SDL_Window* win = SDL_CreateWindow(options.title.c_str(), x, y, w, h, flags);
  if (win == nullptr) {
    std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw WindowError("cannot open a window (video driver " + video_driver_ + "): " + why);
  }
  native_->window = win;
  // The window manager's real frame may differ from the guess: place the window again.
  WindowFrame real;
  if (!areas.empty() &&
      SDL_GetWindowBordersSize(win, &real.top, &real.left, &real.bottom, &real.right) == 0 &&
      (real.top != frame.top || real.left != frame.left || real.bottom != frame.bottom ||
       real.right != frame.right)) {
    const ScreenRect r =
        place_window(options.width, options.height, options.x, options.y, areas, real);
    SDL_SetWindowSize(win, r.w, r.h);
    SDL_SetWindowPosition(win, r.x, r.y);
  }

  const ContextKind core{false, 3, 3}, es{true, 3, 0};
  // A browser has only WebGL2, which is OpenGL ES 3.0.
  const bool gles_first = options.prefer_gles || kGlesOnly;
  const ContextKind order[2] = {gles_first ? es : core, gles_first ? core : es};
  SDL_GLContext ctx = nullptr;
  std::string errors;
  for (const ContextKind& k : order) {
    // Share textures and buffers with the context current now (another engine's, in tests),
    // so that GPU names freed when objects die are unique across contexts.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    ctx = try_context(win, k);
    if (ctx == nullptr && SDL_GL_GetCurrentContext() != nullptr) {
      SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
      ctx = try_context(win, k);
    }
    if (ctx != nullptr) {
      gles_ = k.gles;
      break;
    }
    errors += std::string(k.gles ? "GLES 3.0: " : "GL 3.3 core: ") + SDL_GetError() + "; ";
  }
  if (ctx == nullptr) {
    SDL_DestroyWindow(win);
    native_->window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw WindowError("no OpenGL 3.3 or OpenGL ES 3.0 context: " + errors);
  }
  native_->context = ctx;
  SDL_GL_MakeCurrent(win, ctx);
  SDL_GL_SetSwapInterval(options.vsync && !headless_ ? 1 : 0);
  if (const auto* v = glGetString(GL_VERSION)) gl_version_ = reinterpret_cast<const char*>(v);
  if (const auto* r = glGetString(GL_RENDERER)) gl_renderer_ = reinterpret_cast<const char*>(r);
#ifdef __EMSCRIPTEN__
  // WebGL names its renderer "WebKit WebGL" whatever draws; the debug renderer extension
  // tells the real one ("... SwiftShader ..." where the browser rasterises in software).
  constexpr GLenum kUnmaskedRenderer = 0x9246;  // UNMASKED_RENDERER_WEBGL
  if (emscripten_webgl_enable_extension(emscripten_webgl_get_current_context(),
                                        "WEBGL_debug_renderer_info"))
    if (const auto* r = glGetString(kUnmaskedRenderer))
      gl_renderer_ = reinterpret_cast<const char*>(r);
#endif
  creation_ms_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Window::~Window() {
  if (native_->context != nullptr) {
    SDL_GL_MakeCurrent(native_->window, nullptr);
    SDL_GL_DeleteContext(native_->context);
  }
  if (native_->window != nullptr) SDL_DestroyWindow(native_->window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::drawable_size(int& w, int& h) const {
  SDL_GL_GetDrawableSize(native_->window, &w, &h);
}

void Window::placement(int& x, int& y, int& w, int& h) const {
  SDL_GetWindowPosition(native_->window, &x, &y);
  SDL_GetWindowSize(native_->window, &w, &h);
}

void Window::make_current() {
  SDL_GL_MakeCurrent(native_->window, native_->context);
}

void Window::release_current() {
  SDL_GL_MakeCurrent(native_->window, nullptr);
}

void Window::leave_thread() {
  SDL_TLSCleanup();
}

void Window::swap() {
  SDL_GL_SwapWindow(native_->window);
}

}  // namespace ks
