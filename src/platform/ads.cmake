# The simulated ad network behind the ad SDK interface (ads.h); its advertisement is made of
# widgets.
add_library(ks_ads_sim STATIC ${CMAKE_CURRENT_SOURCE_DIR}/sim_ads/sim_ads.cpp)
target_link_libraries(ks_ads_sim PUBLIC ks_engine ks_render)
