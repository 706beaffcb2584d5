# The runner: options, engine set-up with every backend, the frame loop, session records.
add_library(ks_runner STATIC ${CMAKE_CURRENT_SOURCE_DIR}/runner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/replay.cpp)
# The frame loop: a plain loop, or in a browser one frame per animation frame.
if(EMSCRIPTEN)
  target_sources(ks_runner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/web/main_loop_web.cpp)
else()
  target_sources(ks_runner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/posix/main_loop_posix.cpp)
endif()
target_link_libraries(ks_runner PUBLIC ks_engine ks_store ks_physics ks_render ks_io ks_ads_sim SDL2::SDL2)
target_compile_definitions(ks_runner PRIVATE KS_VERSION="${PROJECT_VERSION}")
