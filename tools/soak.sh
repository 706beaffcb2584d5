#!/usr/bin/env bash
# Whole self-played sessions under AddressSanitizer + UBSan, one after another in one data
# folder, with the engine's live counts checked at every scene change.
#   bash tools/soak.sh [N]     (default 50 sessions)
# Environment: SEED (default 1), PRESET (default asan).
#
# Each session plays from the title through a run to the choice of a key and the painting
# scene (some sessions answer wrongly and go through the ad panel), with --check-live-counts:
# when a scene is cleared nothing of it may be left alive (objects, components, routines,
# textures made at run time, GPU copies of textures and meshes other than the assets'),
# and a scene loaded again has the live counts of its first load. Every fifth session,
# the first among them, draws its frames (--render, offscreen at 270 x 480), so the GPU
# copies are made and freed for real; the others draw nothing. LeakSanitizer checks every
# session at its exit. For the drawn sessions the software GL driver is preloaded, so it
# stays loaded until the leak check: the driver's own few allocations then stay reachable
# instead of turning into leaks of an unloaded library that no suppression could name.
# A session fails on any sanitizer report, a live-count difference or an exit code other
# than 0.
set -uo pipefail
cd "$(dirname "$0")/.."
sessions_wanted="${1:-50}"
seed="${SEED:-1}"
preset="${PRESET:-asan}"
game="build/$preset/src/keyswarm"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [[ ! -x "$game" ]]; then
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" --parallel "$(nproc)" --target keyswarm >/dev/null || exit 1
fi

# The drawn sessions need the sanitizer runtime first, then the driver.
dri="/usr/lib/$(gcc -dumpmachine)/dri/swrast_dri.so"
asan_runtime="$(gcc -print-file-name=libasan.so)"
draw_preload=""
if [[ -f "$dri" && -f "$asan_runtime" && "$preset" == asan ]]; then
  draw_preload="$asan_runtime $dri"
else
  echo "soak: no software GL driver at $dri (or not the asan preset): no session draws"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ks-soak.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="$work/data"
mkdir -p "$data"
RANDOM="$seed"
failures=0 loads=0 drawn=0 most_textures=0 most_gpu=0
started="${EPOCHREALTIME/./}"
for ((i = 1; i <= sessions_wanted; i++)); do
  collecting="$("$game" --data-dir "$data" prefs get now_collecting_key_num)"
  steps=$((collecting == 0 ? 11 : collecting + 10))
  frames=$((1500 + 130 * steps))
  # Wrong answers: 40 % in a third of the sessions (the ad panel), 0..9 % in the others.
  errors="$(printf 0.%02d $((RANDOM % 3 == 0 ? 40 : RANDOM % 10)))"
  draw=() preload=""
  if [[ -n "$draw_preload" ]] && ((i % 5 == 1)); then
    draw=(--render --screen 270x480) preload="$draw_preload"
    drawn=$((drawn + 1))
  fi
  if ! LD_PRELOAD="$preload" "$game" --headless --autoplay --autoplay-errors "$errors" \
    --seed "$((seed * 1000 + i))" --frames "$frames" "${draw[@]}" --check-live-counts \
    --data-dir "$data" >"$work/session.log" 2>&1 ||
    grep -q "Sanitizer\|runtime error" "$work/session.log"; then
    failures=$((failures + 1))
    echo "session $i failed:"
    grep -m 20 "Sanitizer\|runtime error\|live counts\|keyswarm:" "$work/session.log"
    continue
  fi
  n="$(sed -n 's/^live counts: \([0-9]*\) scene loads.*/\1/p' "$work/session.log")"
  loads=$((loads + ${n:-0}))
  t="$(sed -n 's/^live counts: .*at most \([0-9]*\) textures and \([0-9]*\) GPU.*/\1 \2/p' \
    "$work/session.log")"
  read -r t g <<<"${t:-0 0}"
  ((t > most_textures)) && most_textures=$t
  ((g > most_gpu)) && most_gpu=$g
  ((i % 10 == 0)) && echo "... $i sessions, $failures failures"
done
collected="$("$game" --data-dir "$data" prefs get already_collected_key_num)"
elapsed=$(((${EPOCHREALTIME/./} - started) / 1000000))
echo "soak: $sessions_wanted sessions ($drawn drawn), $loads scene loads checked," \
  "at most $most_textures textures and $most_gpu GPU copies alive at once," \
  "$collected keys collected, $failures failures, $elapsed s"
((failures == 0))
