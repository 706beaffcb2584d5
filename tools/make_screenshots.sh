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
# The painting scene on key 30 ("W") with every key collected, as if the run had just chosen
# it: a few strokes, undo, redo, the sliders and the picker, then two pinches that show the
# keyboard around the key; and the menu with the confirmation dialog of the fill.
prefs() { "$bin" --data-dir "$data/d" prefs set "$@" >/dev/null; }
prefs now_key_num 30
for n in $(seq 0 83); do prefs "$n" 1; done
"$bin" --headless --data-dir "$data/d" --scene 2 --input "$root/docs/input/paint_key.json" \
  --frames 340 --screenshot "$root/docs/painting.png"
"$bin" --headless --data-dir "$data/d" --scene 2 --input "$root/docs/input/menu_fill.json" \
  --frames 30 --screenshot "$root/docs/painting_menu.png"
