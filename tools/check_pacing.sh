#!/usr/bin/env bash
# Checks that a windowed game keeps to its target frame rate (60) where vsync does not
# hold it: a real window on a virtual X server (Xvfb swaps at once), timed over a few
# hundred frames of the title screen and of the keyboard scene. Prints the frame rate and
# the CPU time per second of play; fails when the rate is not within 57..63 frames/s.
#   bash tools/check_pacing.sh [path/to/keyswarm]
# SCENES (default "title 1") names the scenes to time. CI times the title only: drawing
# scene "1" in software takes most of a frame's 16.7 ms on a small machine, so there its rate
# says more about the machine than about the pacing. The title draws about 400 frames per
# second when nothing paces it (headless, 540 x 960), so 60 there is the pacing's doing.
# Needs xvfb-run (Debian package xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/src/keyswarm}"
command -v xvfb-run >/dev/null || { echo "check_pacing: needs xvfb-run (apt install xvfb)" >&2; exit 2; }
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
TIMEFORMAT='%R %U %S'

# Frame rate from the times at which the run wrote its dumps of frames 50 and 350, and the
# CPU time per second of the whole run (start-up included).
status=0
for scene in ${SCENES:-title 1}; do
  out="$data/dumps-$scene"
  cpu=$( { time xvfb-run -a -s "-screen 0 1280x1024x24" "$bin" --data-dir "$data/$scene" \
      --scene "$scene" --frames 350 --dump-every 50 "$out" >/dev/null 2>&1; } 2>&1 )
  t50=$(stat -c %.Y "$out/frame_50.json")
  t350=$(stat -c %.Y "$out/frame_350.json")
  awk -v scene="$scene" -v t0="$t50" -v t1="$t350" -v cpu="$cpu" 'BEGIN {
    split(cpu, c, " "); secs = t1 - t0; fps = 300 / secs; busy = (c[2] + c[3]) / c[1];
    printf "%-6s %6.1f frames/s over frames 50..350, %.2f CPU seconds per second of the run\n", scene, fps, busy;
    exit (fps >= 57 && fps <= 63) ? 0 : 1 }' || status=1
done
exit $status
