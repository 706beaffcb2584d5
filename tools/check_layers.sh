#!/usr/bin/env bash
# The layer check: every `#include "..."` in src/ (and in the game's tests) points at the
# same layer or one below it. Run by ctest (Layers.NoIncludeRunsUp); usage:
#
#   bash tools/check_layers.sh [ROOT]     ROOT: the source tree (default: this one)
#
# The layers, lowest first (docs/ARCHITECTURE.md):
#   engine/              includes engine/ only
#   platform/            engine/, platform/
#   backends/<library>/  engine/, platform/, its own folder (never another backend)
#   the game's folders   engine/, platform/, the game's folders (never a backend, never app/)
#   app/                 anything
# The game's tests (tests/<game folder>/, tests/support/) include no backend either, but for
# the two a game test drives on purpose: the null backends (backends/null/) and the
# simulated ad network (backends/sim_ads/), whose script and calls the ad tests set and read.
# Below the backends (engine/, platform/ and the game) no file includes a device library's
# header either (SDL, GL, EGL, libepoxy, Bullet, SQLite, libspng, libpng, zlib, libdeflate,
# FreeType, HarfBuzz, Emscripten): GLM, nlohmann-json and the C library are the engine's own.
# Each include that breaks a rule is printed as FILE:LINE: rule, and the check fails.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

game_folders="ads board effects game hearts keyboard navigation painting progress run title"

# The layer of a path inside src/ (or of an include, which names one): engine, platform,
# backend:<library>, game, app, or unknown.
layer_of() {
  local first="${1%%/*}"
  case "$first" in
    engine | platform | app) echo "$first" ;;
    backends)
      local rest="${1#backends/}"
      if [ "$rest" = "$1" ] || [ "${rest%%/*}" = "$rest" ]; then echo unknown; else echo "backend:${rest%%/*}"; fi
      ;;
    *)
      local g
      for g in $game_folders; do
        if [ "$first" = "$g" ]; then
          echo game
          return
        fi
      done
      echo unknown
      ;;
  esac
}

# The rule an include from layer $1 of "$2" breaks, or nothing.
broken_rule() {
  local from="$1" target="$2" to
  to="$(layer_of "$target")"
  case "$from" in
    engine)
      [ "$to" = engine ] || echo "the engine includes only engine/ (not ${target%/*}/)"
      ;;
    platform)
      case "$to" in
        engine | platform) ;;
        *) echo "the platform includes only engine/ and platform/ (not ${target%/*}/)" ;;
      esac
      ;;
    backend:*)
      case "$to" in
        engine | platform) ;;
        backend:*)
          [ "$to" = "$from" ] || echo "a backend includes no other backend (${from#backend:} includes ${to#backend:})"
          ;;
        *) echo "a backend includes only engine/, platform/ and its own folder (not ${target%/*}/)" ;;
      esac
      ;;
    game)
      case "$to" in
        engine | platform | game) ;;
        backend:*) echo "the game includes no backend (${to#backend:}): it goes through platform/" ;;
        app) echo "the game includes nothing of app/" ;;
        *) echo "the game includes only engine/, platform/ and the game's folders (not ${target%/*}/)" ;;
      esac
      ;;
    game_test)
      case "$to" in
        backend:null | backend:sim_ads) ;;
        backend:*) echo "a game test includes no backend (${to#backend:}): it goes through platform/, or is a backend test" ;;
      esac
      ;;
    app) ;;
  esac
}

# Library headers only a backend may include.
device_headers='^(SDL|GL/|GLES|EGL/|epoxy/|bt[A-Z]|LinearMath/|BulletCollision/|BulletDynamics/|sqlite3|spng|png\.h|pngconf|zlib|libdeflate|ft2build|freetype/|hb|harfbuzz/|emscripten)'

failures=0
check_library_headers() {
  local file="$1" line text header
  while IFS=: read -r line text; do
    header="${text#*<}"
    header="${header%%>*}"
    if [[ "$header" =~ $device_headers ]]; then
      echo "$file:$line: #include <$header>: only a backend includes a device library's header"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" || true)
}

check_file() {
  local file="$1" from="$2" line text target rule
  while IFS=: read -r line text; do
    target="${text#*\"}"
    target="${target%%\"*}"
    rule="$(broken_rule "$from" "$target")"
    if [ -n "$rule" ]; then
      echo "$file:$line: #include \"$target\": $rule"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
}

while IFS= read -r file; do
  rel="${file#src/}"
  from="$(layer_of "$rel")"
  if [ "$from" = unknown ]; then
    # Files directly in src/ or in a folder of no layer: a new folder must be given a rank.
    echo "$file:1: a file outside the layers (engine/, platform/, backends/<library>/, the game's folders, app/)"
    failures=$((failures + 1))
    continue
  fi
  check_file "$file" "$from"
  case "$from" in
    engine | platform | game) check_library_headers "$file" ;;
  esac
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ -d tests ]; then
  for dir in $game_folders support; do
    [ -d "tests/$dir" ] || continue
    while IFS= read -r file; do check_file "$file" game_test; done \
      < <(find "tests/$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "check_layers: $failures include(s) run up a layer (see docs/ARCHITECTURE.md)"
  exit 1
fi
echo "check_layers: every include points at its own layer or one below"
