# Core runtime: scene objects, components, handles, routines, frame loop, scene data,
# textures (CPU side), input state, random numbers, clock, log.
add_library(ks_engine STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/texture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/log.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/mathx.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/random.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/routine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scene.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reflect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/scene_data.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/json_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/output_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/strings.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/input.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gesture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/audio.cpp)
target_include_directories(ks_engine PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ks_engine PUBLIC GLM_FORCE_XYZW_ONLY GLM_ENABLE_EXPERIMENTAL
  KS_ASSETS_DIR="${KS_ASSETS_DIR}")
target_link_libraries(ks_engine PUBLIC glm::glm nlohmann_json::nlohmann_json)
