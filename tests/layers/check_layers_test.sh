#!/usr/bin/env bash
# tools/check_layers.sh on a small tree of its own: one file per case, each with one include;
# the check passes on the allowed ones and names the file, the line and the rule of each
# one that runs up a layer.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/tools/check_layers.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# file | include (in quotes, or <...> for a library header) | what the check says ("" when
# the include is allowed)
cases=(
  "src/engine/a.cpp|engine/scene.h|"
  "src/engine/b.cpp|platform/render.h|the engine includes only engine/ (not platform/)"
  "src/engine/c.cpp|backends/gl/gl_api.h|the engine includes only engine/ (not backends/gl/)"
  "src/platform/a.cpp|engine/engine.h|"
  "src/platform/b.cpp|platform/window.h|"
  "src/platform/c.cpp|backends/posix/fd.h|the platform includes only engine/ and platform/ (not backends/posix/)"
  "src/platform/d.cpp|run/touch_ctrl.h|the platform includes only engine/ and platform/ (not run/)"
  "src/backends/sdl/a.cpp|backends/sdl/input_sdl.h|"
  "src/backends/sdl/b.cpp|platform/audio.h|"
  "src/backends/sdl/c.cpp|backends/gl/gl_api.h|a backend includes no other backend (sdl includes gl)"
  "src/backends/gl/a.cpp|app/runner.h|a backend includes only engine/, platform/ and its own folder (not app/)"
  "src/backends/gl/b.cpp|title/scene0.h|a backend includes only engine/, platform/ and its own folder (not title/)"
  "src/run/a.cpp|board/keys_group.h|"
  "src/run/b.cpp|platform/physics.h|"
  "src/title/a.cpp|backends/sqlite/prefs_sqlite.h|the game includes no backend (sqlite): it goes through platform/"
  "src/game/a.cpp|app/runner.h|the game includes nothing of app/"
  "src/app/a.cpp|backends/sdl/audio_sdl.h|"
  "src/app/b.cpp|game/register.h|"
  "src/main.cpp|app/runner.h|a file outside the layers"
  "tests/run/a_test.cpp|backends/sdl/input_sdl.h|a game test includes no backend (sdl): it goes through platform/, or is a backend test"
  "tests/ads/a_test.cpp|backends/sim_ads/sim_ads.h|"
  "tests/support/a.h|backends/null/null_renderer.h|"
  "tests/io/a_test.cpp|backends/sdl/input_sdl.h|"
  "src/engine/d.cpp|<glm/glm.hpp>|"
  "src/engine/e.cpp|<nlohmann/json.hpp>|"
  "src/platform/e.cpp|<unistd.h>|"
  "src/platform/f.h|<SDL.h>|#include <SDL.h>: only a backend includes a device library's header"
  "src/platform/g.h|<sqlite3.h>|#include <sqlite3.h>: only a backend includes a device library's header"
  "src/engine/f.cpp|<epoxy/gl.h>|#include <epoxy/gl.h>: only a backend includes a device library's header"
  "src/board/a.cpp|<btBulletDynamicsCommon.h>|#include <btBulletDynamicsCommon.h>: only a backend includes a device library's header"
  "src/backends/sdl/d.cpp|<SDL.h>|"
  "src/backends/gl/c.cpp|<epoxy/gl.h>|"
)

fails=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/src/engine" "$tmp/tree/$(dirname "$file")"
  if [[ "$include" == \<* ]]; then
    printf '// a case\n#include <vector>\n#include %s\n' "$include" >"$tmp/tree/$file"
  else
    printf '// a case\n#include <vector>\n#include "%s"\n' "$include" >"$tmp/tree/$file"
  fi
  set +e
  out="$(bash "$check" "$tmp/tree" 2>&1)"
  rc=$?
  set -e
  if [ -z "$expected" ]; then
    if [ $rc -ne 0 ]; then
      echo "FAIL $file including $include should pass: $out"
      fails=$((fails + 1))
    fi
  else
    line=3
    [ "$expected" = "a file outside the layers" ] && line=1
    if [ $rc -eq 0 ] || ! grep -qF "$file:$line: " <<<"$out" || ! grep -qF "$expected" <<<"$out"; then
      echo "FAIL $file including $include should fail with \"$file:$line: ... $expected\": $out"
      fails=$((fails + 1))
    fi
  fi
done
echo "${#cases[@]} cases, $fails failed"
[ $fails -eq 0 ]
