#!/usr/bin/env bash
# Remakes the screenshots in docs/ with the game itself, headless, on a fresh data folder:
#   bash tools/make_screenshots.sh [path/to/keyswarm] [en]
# ("en": only the English screens, docs/en/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/release/src/keyswarm}"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export SDL_VIDEODRIVER=offscreen
# The game's own language (Chinese) whatever the caller's locale; the English screens below
# set theirs.
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
# "en" as the second argument makes only the English screens (the end of this script).
only_english="${2:-}"
if [ "$only_english" != en ]; then
"$bin" --headless --data-dir "$data/a" --frames 30 --screenshot "$root/docs/title.png"
"$bin" --headless --data-dir "$data/b" --scene 1 --frames 220 --screenshot "$root/docs/keyboard_waiting.png"
"$bin" --headless --data-dir "$data/c" --scene 1 --input "$root/docs/input/start_run.json" \
  --frames 450 --screenshot "$root/docs/keyboard_swarm.png"
# A run played by the self-player (seed 5): hearts, a bird on its way and the answer key
# above the cube; then the choosing phase with the first key raised.
"$bin" --headless --data-dir "$data/d" --scene 1 --autoplay --seed 5 --frames 560 \
  --screenshot "$root/docs/keyboard_run.png"
"$bin" --headless --data-dir "$data/e" --scene 1 --autoplay --seed 5 --frames 1750 \
  --screenshot "$root/docs/keyboard_choosing.png"
# The ad panel and the simulated advertisement: drawn by their render test on scene "1".
tests="$(dirname "$(dirname "$bin")")/tests/ads_tests"
KS_DOCS_DIR="$root/docs" "$tests" --gtest_filter=Advertisement.PanelAndAdvertisementAreDrawn >/dev/null
# The painting scene on key 30 ("W") with every key collected, as if the run had just chosen
# it: a few strokes, undo, redo, the sliders and the picker, then two pinches that show the
# keyboard around the key; and the menu with the confirmation dialog of the fill.
prefs() { "$bin" --data-dir "$data/p" prefs set "$@" >/dev/null; }
prefs now_key_num 30
for n in $(seq 0 83); do prefs "$n" 1; done
"$bin" --headless --data-dir "$data/p" --scene 2 --input "$root/docs/input/paint_key.json" \
  --frames 340 --screenshot "$root/docs/painting.png"
"$bin" --headless --data-dir "$data/p" --scene 2 --input "$root/docs/input/menu_fill.json" \
  --frames 30 --screenshot "$root/docs/painting_menu.png"
# The menu and the fill's dialog on a tall phone, in the default window and at 21:9.
echo '[{"frame": 10, "type": "tap", "object": "/Canvas/MenuButton"}]' > "$data/menu.json"
for size in 540x960 390x844 1260x540; do
  "$bin" --headless --data-dir "$data/p" --screen $size --scene 2 --input "$data/menu.json" \
    --frames 30 --screenshot "$root/docs/painting_menu_$size.png"
  "$bin" --headless --data-dir "$data/p" --screen $size --scene 2 \
    --input "$root/docs/input/menu_fill.json" --frames 30 --screenshot "$root/docs/painting_dialog_$size.png"
done
# The same screens in the default 540 x 960 window, and the waiting view in a wide one.
"$bin" --headless --data-dir "$data/q" --screen 540x960 --frames 30 --screenshot "$root/docs/title_540.png"
# The title's 保存/恢复 menu after an export, its file in a home folder of a fixed name (the
# picture shows the path).
home=/tmp/keyswarm-player
rm -rf "$home" && mkdir -p "$home"
"$bin" --data-dir "$data/m" prefs set already_collected_key_num 12 >/dev/null
HOME="$home" "$bin" --headless --data-dir "$data/m" --screen 540x960 \
  --input "$root/docs/input/progress_menu_export.json" --frames 50 \
  --screenshot "$root/docs/progress_menu_540.png" >/dev/null
rm -rf "$home"
"$bin" --headless --data-dir "$data/r" --screen 540x960 --scene 1 --frames 220 \
  --screenshot "$root/docs/keyboard_waiting_540.png"
"$bin" --headless --data-dir "$data/s" --screen 540x960 --scene 1 \
  --input "$root/docs/input/start_run.json" --frames 450 --screenshot "$root/docs/keyboard_swarm_540.png"
"$bin" --headless --data-dir "$data/v" --screen 540x960 --scene 1 --autoplay --seed 5 --frames 560 \
  --screenshot "$root/docs/keyboard_run_540.png"
"$bin" --headless --data-dir "$data/w" --screen 540x960 --scene 1 --autoplay --seed 5 --frames 1750 \
  --screenshot "$root/docs/keyboard_choosing_540.png"
# The ad panel in a run of the self-player that answers wrongly seven times in ten: the
# moment its last heart is gone.
"$bin" --headless --data-dir "$data/x" --screen 540x960 --scene 1 --autoplay --autoplay-errors 0.7 \
  --seed 5 --frames 2600 --screenshot "$root/docs/keyboard_ads_540.png"
"$bin" --headless --data-dir "$data/t" --screen 1920x1080 --scene 1 --frames 220 \
  --screenshot "$root/docs/keyboard_waiting_wide.png"
# The choosing phase framed in a tall and in a wide window, with the first key raised; a
# run and the waiting keyboard in a landscape window; the dialog of Escape in a run.
"$bin" --headless --data-dir "$data/c1" --screen 540x960 --scene 1 --autoplay --seed 5 --frames 1750 \
  --screenshot "$root/docs/choosing_540x960.png"
"$bin" --headless --data-dir "$data/c2" --screen 1280x720 --scene 1 --autoplay --seed 5 --frames 1750 \
  --screenshot "$root/docs/choosing_1280x720.png"
"$bin" --headless --data-dir "$data/l1" --screen 1200x650 --scene 1 --autoplay --seed 5 --frames 560 \
  --screenshot "$root/docs/run_1200x650.png"
"$bin" --headless --data-dir "$data/l2" --screen 1200x650 --scene 1 --frames 220 \
  --screenshot "$root/docs/waiting_1200x650.png"
"$bin" --headless --data-dir "$data/g1" --screen 540x960 --scene 1 --input "$root/docs/input/give_up.json" \
  --frames 440 --screenshot "$root/docs/give_up_540x960.png"
# The title's mask panel in the middle of its growth, in a wide window: all black.
echo '[{"frame": 5, "type": "tap", "object": "/Canvas/StartButton"}]' > "$data/tap.json"
"$bin" --headless --data-dir "$data/u" --screen 1920x1080 --input "$data/tap.json" --frames 30 \
  --screenshot "$root/docs/title_mask_wide.png"
fi

# Every screen in English (the locale's language; docs/en/), in the default window and one in
# a landscape one: the title, the run's question, a wrong answer with a heart lost, the end
# of a run with the choice, the ad panel, Escape's dialog, the painting screen, its menu and
# dialogs, and the title's progress menu.
en="$root/docs/en"
mkdir -p "$en"
shoot() {  # shoot NAME DATA-FOLDER ARGS...: one English screenshot at 540 x 960 (unless given)
  local name="$1" folder="$2"
  shift 2
  LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$bin" --headless --data-dir "$data/$folder" \
    --screen 540x960 "$@" --screenshot "$en/$name.png" >/dev/null
}
echo '[{"frame": 10, "type": "tap", "object": "/Canvas/MenuButton"}]' > "$data/menu.json"
shoot title en_t --frames 30
shoot run en_r --scene 1 --autoplay --seed 5 --frames 560
shoot wrong_answer en_w --scene 1 --autoplay --autoplay-errors 0.7 --seed 5 --frames 1700
shoot ads_panel en_x --scene 1 --autoplay --autoplay-errors 0.7 --seed 5 --frames 2600
shoot end_of_run en_e --scene 1 --autoplay --seed 5 --frames 1690
shoot choosing en_c --scene 1 --autoplay --seed 5 --frames 1750
shoot give_up en_g --scene 1 --input "$root/docs/input/give_up.json" --frames 440
shoot run_1280x720 en_l --screen 1280x720 --scene 1 --autoplay --seed 5 --frames 560
shoot title_1280x720 en_l2 --screen 1280x720 --frames 30
# The painting scene on key 30 with every key collected, as in the Chinese ones above.
for f in en_p en_p2; do
  "$bin" --data-dir "$data/$f" prefs set now_key_num 30 >/dev/null
  for n in $(seq 0 83); do "$bin" --data-dir "$data/$f" prefs set "$n" 1 >/dev/null; done
done
shoot painting en_p --scene 2 --input "$root/docs/input/paint_key.json" --frames 340
shoot painting_menu en_p --scene 2 --input "$data/menu.json" --frames 30
shoot painting_dialog en_p --scene 2 --input "$root/docs/input/menu_fill.json" --frames 30
echo '[{"frame": 10, "type": "tap", "object": "/Canvas/MenuButton"},
       {"frame": 14, "type": "tap", "object": "/Canvas/MenuPanel/SaveButton"},
       {"frame": 18, "type": "tap", "object": "/Canvas/ConfirmPanel/YesButton"}]' > "$data/save.json"
shoot painting_saved en_p2 --scene 2 --input "$data/save.json" --frames 40
shoot painting_dialog_1280x720 en_p --screen 1280x720 --scene 2 \
  --input "$root/docs/input/menu_fill.json" --frames 30
home=/tmp/keyswarm-player
rm -rf "$home" && mkdir -p "$home"
"$bin" --data-dir "$data/en_m" prefs set already_collected_key_num 12 >/dev/null
HOME="$home" shoot progress_menu en_m --input "$root/docs/input/progress_menu_export.json" --frames 50
rm -rf "$home"
