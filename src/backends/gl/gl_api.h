// The OpenGL functions: through libepoxy on a desktop (desktop GL or GLES, found at run
// time); in a browser, WebGL2 through Emscripten's OpenGL ES 3.0 headers.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
// after gl3.h, whose types it uses
#include <GLES2/gl2ext.h>

#include <cstring>
namespace ks {
inline constexpr bool kGlesOnly = true;
// Whether the context has the extension (Emscripten enables the WebGL ones it knows and
// lists them with the GL_ prefix).
inline bool gl_has_extension(const char* name) {
  const auto* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (all == nullptr) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = std::strstr(all, name); p != nullptr; p = std::strstr(p + 1, name))
    if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}
}  // namespace ks
#else
#include <epoxy/gl.h>
namespace ks {
inline constexpr bool kGlesOnly = false;
inline bool gl_has_extension(const char* name) {
  return epoxy_has_gl_extension(name);
}
}  // namespace ks
#endif
