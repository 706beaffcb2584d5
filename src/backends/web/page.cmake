# The browser build's page: keyswarm.html with keyswarm.js and keyswarm.wasm, and the assets
# packed beside them in keyswarm.data (mounted at /assets); after the link make_site.mjs adds
# the icons, the app manifest, the service worker and the precompressed copies.
set(KS_WEB_DIR ${CMAKE_SOURCE_DIR}/src/backends/web)
set_target_properties(keyswarm PROPERTIES SUFFIX ".html")
target_link_options(keyswarm PRIVATE
  -fexceptions
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=134217728
  -sFORCE_FILESYSTEM=1 -lidbfs.js
  -sMINIFY_HTML=0
  # SDL's audio calls two of Emscripten's JavaScript functions, which the link must keep:
  # the audio context is resumed on the first touch, click or key, as browsers require.
  # (In a response file: their names begin with $, which the shell would expand.)
  @${KS_WEB_DIR}/sdl_audio.rsp
  --shell-file ${KS_WEB_DIR}/shell.html
  --pre-js ${KS_WEB_DIR}/shell.js
  # The canvas's drawing buffer: the device's pixel ratio, at most 2.
  --js-library ${KS_WEB_DIR}/pixel_ratio.js
  --preload-file ${CMAKE_SOURCE_DIR}/assets@/assets)
set_property(TARGET keyswarm APPEND PROPERTY LINK_DEPENDS
  ${KS_WEB_DIR}/shell.html ${KS_WEB_DIR}/shell.js ${KS_WEB_DIR}/sdl_audio.rsp
  ${KS_WEB_DIR}/pixel_ratio.js ${KS_WEB_DIR}/make_site.mjs ${KS_WEB_DIR}/sw.js)
# Node.js comes with Debian's emscripten.
find_program(KS_NODE NAMES node nodejs REQUIRED)
add_custom_command(TARGET keyswarm POST_BUILD
  COMMAND ${KS_NODE} ${KS_WEB_DIR}/make_site.mjs $<TARGET_FILE_DIR:keyswarm>
    ${CMAKE_SOURCE_DIR}/assets/textures/keys/52.png ${KS_WEB_DIR}/sw.js
  COMMENT "Icons, app manifest, service worker and gzip copies of the page"
  VERBATIM)
