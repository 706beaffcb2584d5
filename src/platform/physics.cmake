# Placeholder until the physics backend lands.
add_library(ks_physics INTERFACE)
target_link_libraries(ks_physics INTERFACE ks_engine)
