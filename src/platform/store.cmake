# Persistence: the preference store (SQLite), the data folder's files and the PNG codec.
add_library(ks_store STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/sqlite/prefs_sqlite.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/prefs_cli.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/posix/files.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/spng/png_codec.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/persistence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/progress_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/file_exchange.cpp)
# Durable storage: the file system itself, or in a browser IndexedDB behind the folder. The
# progress file goes through typed paths, or in a browser a download and the file picker.
if(EMSCRIPTEN)
  target_sources(ks_store PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/web/storage_web.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/web/file_exchange_web.cpp)
else()
  target_sources(ks_store PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/posix/storage_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/posix/file_exchange_posix.cpp)
endif()
target_link_libraries(ks_store
  PUBLIC ks_engine
  PRIVATE SQLite::SQLite3 PkgConfig::SPNG PkgConfig::DEFLATE ZLIB::ZLIB)
# The store's tests and the save benchmark cross-check the codec against libpng.
target_link_libraries(ks_store PUBLIC PNG::PNG)
