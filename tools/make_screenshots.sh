#!/usr/bin/env bash
# Remakes the screenshots in docs/ with the game itself, headless, on a fresh data folder:
#   bash tools/make_screenshots.sh [path/to/keyswarm]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/src/keyswarm}"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export SDL_VIDEODRIVER=offscreen
"$bin" --headless --data-dir "$data/a" --frames 30 --screenshot "$root/docs/title.png"
"$bin" --headless --data-dir "$data/b" --scene 1 --frames 220 --screenshot "$root/docs/keyboard_waiting.png"
"$bin" --headless --data-dir "$data/c" --scene 1 --input "$root/docs/input/start_run.json" \
  --frames 450 --screenshot "$root/docs/keyboard_swarm.png"
# The same screens in the default 540 x 960 window, and the waiting view in a wide one.
"$bin" --headless --data-dir "$data/d" --screen 540x960 --frames 30 --screenshot "$root/docs/title_540.png"
"$bin" --headless --data-dir "$data/e" --screen 540x960 --scene 1 --frames 220 \
  --screenshot "$root/docs/keyboard_waiting_540.png"
"$bin" --headless --data-dir "$data/f" --screen 540x960 --scene 1 \
  --input "$root/docs/input/start_run.json" --frames 450 --screenshot "$root/docs/keyboard_swarm_540.png"
"$bin" --headless --data-dir "$data/g" --screen 1920x1080 --scene 1 --frames 220 \
  --screenshot "$root/docs/keyboard_waiting_wide.png"
# The title's mask panel in the middle of its growth, in a wide window: all black.
echo '[{"frame": 5, "type": "tap", "object": "/Canvas/StartBtn"}]' > "$data/tap.json"
"$bin" --headless --data-dir "$data/h" --screen 1920x1080 --input "$data/tap.json" --frames 30 \
  --screenshot "$root/docs/title_mask_wide.png"
