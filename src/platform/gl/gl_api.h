// The OpenGL functions: through libepoxy on a desktop (desktop GL or GLES, found at run
// time); in a browser, WebGL2 through Emscripten's OpenGL ES 3.0 headers.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
namespace ks {
inline constexpr bool kGlesOnly = true;
}
#else
#include <epoxy/gl.h>
namespace ks {
inline constexpr bool kGlesOnly = false;
}
#endif
