# Device input and output over SDL2: touch screens and the mouse, scripted touches from
# files, the audio device, and opening web addresses; plus the settings file.
add_library(ks_io STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/input_script.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl/input_sdl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl/audio_sdl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdl/url.cpp)
target_link_libraries(ks_io PUBLIC ks_engine SDL2::SDL2)
