# Placeholder until the store backend lands.
add_library(ks_store INTERFACE)
target_link_libraries(ks_store INTERFACE ks_engine)
