# Rendering: window and GL context (SDL2 + libepoxy), renderer, meshes, widgets and text
# (FreeType).
add_library(ks_render STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl/window_sdl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_place.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gl/render_gl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/render_components.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/draw_list.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mesh.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/freetype/text_font.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/widgets_ui.cpp)
target_link_libraries(ks_render
  PUBLIC ks_engine ks_store
  PRIVATE SDL2::SDL2 PkgConfig::EPOXY PkgConfig::EGL Freetype::Freetype)
