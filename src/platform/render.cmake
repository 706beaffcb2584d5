# Placeholder until the render backend lands.
add_library(ks_render INTERFACE)
target_link_libraries(ks_render INTERFACE ks_engine)
