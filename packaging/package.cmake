# The Debian package (tools/package.sh): install rules for the game and its desktop files,
# and CPack's DEB generator. CPack packs the release tree that CI already builds and computes
# the dependencies with dpkg-shlibdeps, so no debian/ source folder and debhelper rules have
# to be kept in step with CMake.
include(GNUInstallDirs)

# `cmake --install` and CPack build only what they install (the game and its manual page),
# not the tests and benchmarks of the same tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KS_APP_ID org.keyswarm.Keyswarm)
set(KS_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KS_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KS_PKG_OUT})

install(TARGETS keyswarm RUNTIME DESTINATION games)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION share/games/keyswarm
  PATTERN icons EXCLUDE)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/${size}x${size}/keyswarm.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KS_PKG_DIR}/${KS_APP_ID}.desktop DESTINATION share/applications)
configure_file(${KS_PKG_DIR}/${KS_APP_ID}.metainfo.xml ${KS_PKG_OUT}/${KS_APP_ID}.metainfo.xml
  @ONLY)
install(FILES ${KS_PKG_OUT}/${KS_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${KS_PKG_DIR}/copyright DESTINATION share/doc/keyswarm)

# The changelog and the manual page, compressed as Debian ships them (gzip -9n: no name or
# time in the header, so the same input gives the same bytes). The manual page is made by
# help2man from the game's own --help and --version.
find_program(KS_GZIP gzip REQUIRED)
find_program(KS_HELP2MAN help2man)
add_custom_command(OUTPUT ${KS_PKG_OUT}/changelog.gz
  COMMAND ${KS_GZIP} -9nc ${KS_PKG_DIR}/changelog > ${KS_PKG_OUT}/changelog.gz
  DEPENDS ${KS_PKG_DIR}/changelog VERBATIM)
set(ks_pkg_outputs ${KS_PKG_OUT}/changelog.gz)
install(FILES ${KS_PKG_OUT}/changelog.gz DESTINATION share/doc/keyswarm)
if(KS_HELP2MAN)
  add_custom_command(OUTPUT ${KS_PKG_OUT}/keyswarm.6.gz
    COMMAND ${KS_HELP2MAN} --section=6 --no-info --no-discard-stderr
      --include=${KS_PKG_DIR}/keyswarm.h2m
      "--name=collect the keys of a 3D keyboard and paint their faces"
      --output=${KS_PKG_OUT}/keyswarm.6 $<TARGET_FILE:keyswarm>
    COMMAND ${KS_GZIP} -9nf ${KS_PKG_OUT}/keyswarm.6
    DEPENDS keyswarm ${KS_PKG_DIR}/keyswarm.h2m VERBATIM)
  list(APPEND ks_pkg_outputs ${KS_PKG_OUT}/keyswarm.6.gz)
  install(FILES ${KS_PKG_OUT}/keyswarm.6.gz DESTINATION share/man/man6)
else()
  message(STATUS "help2man not found: no manual page (tools/install-deps.sh installs it)")
endif()
add_custom_target(package_files ALL DEPENDS ${ks_pkg_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyswarm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT
  "The Keyswarm developers <maintainers@users.noreply.c-seed-f826971c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collect the keys of a 3D keyboard and paint their faces")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A casual game about a 3D keyboard. In each short run the keys swarm around a"
  "hero cube that rolls towards a flag, one step for each right answer to"
  "'same or different?'. At the flag the player picks a key to collect and"
  "paints its face with a soft brush.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libepoxy opens the GL and EGL libraries at run time, and they load Mesa's drivers: neither
# shows in the binary's own links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libgl1, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
