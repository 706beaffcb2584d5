# The runner: options, engine set-up with every backend, the frame loop, session records.
add_library(ks_runner STATIC ${CMAKE_CURRENT_SOURCE_DIR}/runner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/replay.cpp)
target_link_libraries(ks_runner PUBLIC ks_engine ks_store ks_physics ks_render ks_io ks_ads_sim SDL2::SDL2)
