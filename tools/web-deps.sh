#!/usr/bin/env bash
# Builds the libraries the game links, for the browser, with Debian's emscripten.
#
# Emscripten's own ports download their sources at build time, which our machines cannot
# do; so each library is built from its Debian source package (apt-get source) with emcc,
# into a cache folder that later runs reuse:
#   build/web-deps/src/<package>/   the unpacked Debian sources
#   build/web-deps/prefix/          headers and static libraries (include/, lib/)
# A library whose stamp file (prefix/.built-<package>) exists is not built again; delete
# the folder (or the stamp) to rebuild. Usage: bash tools/web-deps.sh [CACHE_DIR]
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
ROOT=$(pwd)
CACHE=${1:-$ROOT/build/web-deps}
PREFIX=$CACHE/prefix
JOBS=${JOBS:-6}
mkdir -p "$CACHE/src" "$PREFIX/include" "$PREFIX/lib"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# emscripten: the compiler; dpkg-dev: apt-get source unpacks with dpkg-source; tclsh builds
# SQLite's single-file amalgamation; the header-only libraries come from their -dev packages.
NEED=(emscripten dpkg-dev tcl cmake make libglm-dev nlohmann-json3-dev)
missing=()
for p in "${NEED[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's emscripten finds its JavaScript modules only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# apt-get source needs deb-src lines; add them beside the deb ones if none is there. The
# security archive is left out: its mirror here serves no sources, and the main archive's
# versions are the ones we build.
ensure_deb_src() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  echo "adding deb-src lines for apt-get source" >&2
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^Types: deb$' "$f" || continue
    # One stanza per paragraph: keep those that are not the security archive.
    awk -v RS= -v ORS='\n\n' '!/security/' "$f" | sed 's/^Types: deb$/Types: deb-src/' |
      $SUDO tee "${f%.sources}-src.sources" >/dev/null
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/keyswarm-deb-src.list >/dev/null
  fi
}

# Before the first apt-get source of this run: deb-src lines, then a fresh package list.
SOURCES=(zlib libdeflate libspng freetype bullet libsdl2 sqlite3)
for pkg in "${SOURCES[@]}"; do
  if [ ! -f "$CACHE/src/$pkg/.unpacked" ]; then
    ensure_deb_src
    $SUDO apt-get update -q
    break
  fi
done

# Unpacks the Debian source package into src/<package> and echoes that folder.
fetch_source() {
  local pkg=$1 dir=$CACHE/src/$1
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir.tmp" "$dir"
    mkdir -p "$dir.tmp"
    (cd "$dir.tmp" && apt-get source -q "$pkg" >&2)
    local unpacked
    unpacked=$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    mv "$unpacked" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

built() { [ -f "$PREFIX/.built-$1" ]; }
done_with() { touch "$PREFIX/.built-$1"; }

cmake_lib() {
  local pkg=$1
  shift
  local src
  src=$(fetch_source "$pkg")
  local bdir=$CACHE/build-$pkg
  rm -rf "$bdir"
  emcmake cmake -S "$src" -B "$bdir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$bdir" --parallel "$JOBS"
  cmake --install "$bdir"
}

# zlib's CMake file always adds a shared library, which emcc refuses: its few C files are
# compiled here directly.
if ! built zlib; then
  src=$(fetch_source zlib)
  bdir=$CACHE/build-zlib
  rm -rf "$bdir"
  mkdir -p "$bdir"
  [ -f "$src/zconf.h" ] || cp "$src/zconf.h.in" "$bdir/zconf.h"
  for c in "$src"/*.c; do
    case $(basename "$c") in gz*) continue ;; esac  # gzip files: not used by the game
    emcc -O2 -I"$bdir" -c "$c" -o "$bdir/$(basename "${c%.c}").o"
  done
  emar rcs "$PREFIX/lib/libz.a" "$bdir"/*.o
  cp "$src/zlib.h" "$PREFIX/include/"
  if [ -f "$src/zconf.h" ]; then cp "$src/zconf.h" "$PREFIX/include/"; else cp "$bdir/zconf.h" "$PREFIX/include/"; fi
  done_with zlib
fi

# libdeflate 1.14 builds with a plain Makefile: its portable C files are compiled here (the
# processor-specific ones compile to nothing for wasm).
if ! built libdeflate; then
  src=$(fetch_source libdeflate)
  bdir=$CACHE/build-libdeflate
  rm -rf "$bdir"
  mkdir -p "$bdir"
  for c in "$src"/lib/*.c; do
    emcc -O2 -I"$src" -c "$c" -o "$bdir/$(basename "${c%.c}").o"
  done
  emar rcs "$PREFIX/lib/libdeflate.a" "$bdir"/*.o
  cp "$src/libdeflate.h" "$PREFIX/include/"
  done_with libdeflate
fi

# libspng is one C file over zlib.
if ! built libspng; then
  src=$(fetch_source libspng)
  bdir=$CACHE/build-libspng
  rm -rf "$bdir"
  mkdir -p "$bdir"
  emcc -O2 -DSPNG_STATIC -I"$PREFIX/include" -c "$src/spng/spng.c" -o "$bdir/spng.o"
  emar rcs "$PREFIX/lib/libspng_static.a" "$bdir/spng.o"
  cp "$src/spng/spng.h" "$PREFIX/include/"
  done_with libspng
fi

if ! built freetype; then
  # Its gzip reader uses our zlib: without one FreeType compiles in a copy of its own, whose
  # symbols clash with zlib's at link time.
  cmake_lib freetype -DFT_REQUIRE_ZLIB=ON -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
  done_with freetype
fi

if ! built bullet; then
  cmake_lib bullet -DBUILD_DEMOS=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF \
    -DBUILD_BULLET2_DEMOS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF \
    -DBUILD_PYBULLET=OFF -DBUILD_BULLET3=OFF -DINSTALL_LIBS=ON -DUSE_GLUT=OFF \
    -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF
  done_with bullet
fi

if ! built libsdl2; then
  cmake_lib libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_PTHREADS=OFF \
    -DSDL_THREADS=OFF
  done_with libsdl2
fi

if ! built sqlite3; then
  src=$(fetch_source sqlite3)
  bdir=$CACHE/build-sqlite3
  rm -rf "$bdir"
  mkdir -p "$bdir"
  # The amalgamation (sqlite3.c) is made by the native tool chain from the source tree.
  (cd "$bdir" && "$src/configure" --disable-tcl >/dev/null && make sqlite3.c sqlite3.h >/dev/null)
  emcc -O2 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=0 -DSQLITE_OMIT_WAL -c "$bdir/sqlite3.c" \
    -o "$bdir/sqlite3.o"
  emar rcs "$PREFIX/lib/libsqlite3.a" "$bdir/sqlite3.o"
  cp "$bdir/sqlite3.h" "$PREFIX/include/"
  done_with sqlite3
fi

# Header-only libraries: their Debian headers as they are.
for h in glm nlohmann; do
  [ -e "$PREFIX/include/$h" ] || ln -s "/usr/include/$h" "$PREFIX/include/$h"
done

echo "web libraries ready in $PREFIX"
