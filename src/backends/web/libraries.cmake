# The libraries of the browser build: built with emcc from their Debian sources by
# tools/web-deps.sh into KS_WEB_DEPS (headers in include/, static libraries in lib/), and
# named here as the desktop build's find_package targets are, so the backends' CMake files
# are the same for both builds.
set(KS_WEB_DEPS "${CMAKE_SOURCE_DIR}/build/web-deps/prefix" CACHE PATH
    "Headers and libraries built by tools/web-deps.sh")
if(NOT EXISTS "${KS_WEB_DEPS}/.built-libsdl2")
  message(FATAL_ERROR "no web libraries in ${KS_WEB_DEPS}: run bash tools/web-deps.sh first")
endif()

function(ks_web_library name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(l ${ARGN})
    list(APPEND libs "${KS_WEB_DEPS}/lib/${l}")
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KS_WEB_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

ks_web_library(glm::glm)
ks_web_library(nlohmann_json::nlohmann_json)
ks_web_library(ZLIB::ZLIB libz.a)
ks_web_library(SQLite::SQLite3 libsqlite3.a)
ks_web_library(PkgConfig::DEFLATE libdeflate.a)
ks_web_library(PkgConfig::SPNG libspng_static.a libz.a)
ks_web_library(Freetype::Freetype libfreetype.a)
ks_web_library(SDL2::SDL2 libSDL2.a)
set_property(TARGET SDL2::SDL2 APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "${KS_WEB_DEPS}/include/SDL2")
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "${KS_WEB_DEPS}/include/freetype2")
# WebGL2 comes with the browser: no loader, no EGL.
add_library(PkgConfig::EPOXY INTERFACE IMPORTED GLOBAL)
add_library(PkgConfig::EGL INTERFACE IMPORTED GLOBAL)
# The store's link to libpng serves only the desktop tests; the browser build has none.
add_library(PNG::PNG INTERFACE IMPORTED GLOBAL)
set(BULLET_INCLUDE_DIRS "${KS_WEB_DEPS}/include/bullet")
set(BULLET_LIBRARIES "${KS_WEB_DEPS}/lib/libBulletDynamics.a"
  "${KS_WEB_DEPS}/lib/libBulletCollision.a" "${KS_WEB_DEPS}/lib/libLinearMath.a")
# The app's link group of the platform and its backends (src/app/CMakeLists.txt): CMake
# knows the feature for Linux only; Emscripten's wasm-ld takes the same flags.
set(CMAKE_CXX_LINK_GROUP_USING_RESCAN "LINKER:--start-group" "LINKER:--end-group")
set(CMAKE_CXX_LINK_GROUP_USING_RESCAN_SUPPORTED TRUE)
