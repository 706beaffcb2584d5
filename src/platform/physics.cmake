# Rigid-body physics and ray casts on Bullet. Bullet stays private: only physics.h is public.
add_library(ks_physics STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/bullet/physics_bullet.cpp)
target_link_libraries(ks_physics PUBLIC ks_engine)
target_include_directories(ks_physics SYSTEM PRIVATE ${BULLET_INCLUDE_DIRS})
target_link_libraries(ks_physics PRIVATE ${BULLET_LIBRARIES})
# Mesh colliders read "mesh" like mesh renderers do and fall back to the renderer's mesh.
target_link_libraries(ks_physics PRIVATE ks_render)
