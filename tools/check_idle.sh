#!/usr/bin/env bash
# Checks that a windowed game left alone costs next to nothing: the title screen in a real
# window on a virtual X server, untouched; after a few seconds for start-up, the CPU time the
# game's process uses over IDLE_SECONDS (default 20) of wall time. Its frames show nothing
# new, so the renderer draws none of them and the loop only paces and runs the updates.
# Prints the CPU seconds per second; fails above MAX_BUSY (default 0.1).
#   bash tools/check_idle.sh [path/to/keyswarm]
# Needs xvfb-run (Debian package xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/src/keyswarm}"
command -v xvfb-run >/dev/null || { echo "check_idle: needs xvfb-run (apt install xvfb)" >&2; exit 2; }
if [[ "${KS_CHECK_IDLE_INSIDE:-}" != 1 ]]; then
  data="$(mktemp -d)"
  trap 'rm -rf "$data"' EXIT
  unset SDL_VIDEODRIVER WAYLAND_DISPLAY
  export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 KS_CHECK_IDLE_INSIDE=1 KS_DATA="$data"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$bin"
fi
idle="${IDLE_SECONDS:-20}"
"$bin" --data-dir "$KS_DATA/game" --scene "${SCENE:-title}" >/dev/null 2>&1 &
pid=$!
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleep "${SETTLE_SECONDS:-5}"
t0=$(ticks)
s0=$(date +%s.%N)
sleep "$idle"
t1=$(ticks)
s1=$(date +%s.%N)
kill -TERM "$pid"
wait "$pid" || true
awk -v t0="$t0" -v t1="$t1" -v s0="$s0" -v s1="$s1" -v hz="$(getconf CLK_TCK)" \
    -v most="${MAX_BUSY:-0.1}" -v scene="${SCENE:-title}" 'BEGIN {
  busy = (t1 - t0) / hz / (s1 - s0);
  printf "%s left alone: %.3f CPU seconds per second over %.1f s\n", scene, busy, s1 - s0;
  exit busy <= most ? 0 : 1 }'
