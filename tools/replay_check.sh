#!/usr/bin/env bash
# Behaviour unchanged, proven by replay: sessions recorded with one build are replayed with
# another, and their final dumps, stores, data files and screenshots must be the same.
#
#   bash tools/replay_check.sh record BUILD_DIR OUT_DIR
#   bash tools/replay_check.sh check BUILD_DIR OUT_DIR [MAP.json]
#   bash tools/replay_check.sh list
#
# record: plays the sessions of the table below with BUILD_DIR/src/keyswarm, headless, each
#   in a data folder of its own under OUT_DIR/NAME, with --record: OUT_DIR/NAME/record.json,
#   the final dump (dump.json: the scene's objects and their fields), the store
#   (store.txt, `prefs dump`), the data folder's other files (files.txt: name and SHA-256)
#   and the final screenshot (shot.png; headless runs draw only that frame).
# check: replays each record of OUT_DIR with BUILD_DIR's build (--replay, into an empty data
#   folder), takes the same four at the record's last frame and compares them with the
#   recorded ones byte for byte; the dump after renaming, in the recorded one, the names of
#   MAP.json (old name -> new name by kind: fields, types, objects, methods; see
#   tools/replay_compare.cpp). Prints "NAME: same" or "NAME: " and the first difference per
#   session; exit status 1 when any differs (or a replay diverges or fails), 0 when all are
#   the same. A screenshot that differs is kept beside the recorded one as
#   OUT_DIR/NAME.now.png.
#
# Environment: ONLY="NAME ..." limits either to those sessions of the table.
#
# A replay that goes another way stops at the first frame whose scene or object count is not
# the record's (keyswarm's "replay diverged at frame N"); that is a difference too. Records
# carry their build's simulation version: builds of different versions cannot be compared.
set -uo pipefail

usage() {
  echo "usage: bash tools/replay_check.sh record BUILD_DIR OUT_DIR" >&2
  echo "       bash tools/replay_check.sh check BUILD_DIR OUT_DIR [MAP.json]" >&2
  echo "       bash tools/replay_check.sh list" >&2
  exit 2
}

# --- The sessions -----------------------------------------------------------------------
# NAME | the game's options (--headless and the output options are added) | the store's
# start entries (`prefs set` arguments, separated by ";"). A session's touches are the
# input script named for it below (inputs), its ad network script likewise (ads).
SESSIONS=(
  "title-idle|--scene title --seed 1 --frames 120|"
  "title-landscape|--scene title --seed 2 --screen 1280x720 --frames 120|"
  "title-sound-off|--scene title --seed 3 --screen 540x960 --frames 120|"
  "title-progress-menu|--scene title --seed 4 --screen 540x960 --frames 160|0 1;already_collected_key_num 1"
  "title-switch-sets|--scene title --seed 5 --screen 540x960 --frames 300|keyboard_num_total 2;--string keyboard_num @2;already_collected_key_num@2 3"
  "title-start|--scene title --seed 6 --screen 540x960 --frames 400|"
  "run-seed-1|--autoplay --seed 1 --frames 3000|"
  "run-seed-2-to-painting|--autoplay --seed 2 --screen 540x960 --frames 5200|"
  "run-some-errors|--autoplay --autoplay-errors 0.2 --seed 3 --screen 540x960 --frames 4000|"
  "run-with-progress|--autoplay --seed 4 --screen 540x960 --frames 4000|now_collecting_key_num 20;already_collected_key_num 20;--string count_back_time 13412345678"
  "run-landscape|--autoplay --seed 6 --screen 1200x650 --frames 3000|"
  "run-scripted-give-up|--scene 1 --seed 11 --screen 540x960 --frames 1000|judge_hint_seen 1"
  "ads-video-complete|--autoplay --autoplay-errors 0.7 --seed 5 --screen 540x960 --frames 4000|"
  "ads-no-fill|--autoplay --autoplay-errors 0.8 --seed 7 --screen 540x960 --frames 3000|"
  "ads-skipped|--autoplay --autoplay-errors 0.8 --seed 8 --screen 540x960 --frames 3000|"
  "ads-click|--autoplay --autoplay-errors 0.8 --seed 9 --screen 540x960 --frames 3000|"
  "ads-video-error|--autoplay --autoplay-errors 0.9 --seed 10 --screen 540x960 --frames 3000|"
  "paint-strokes|--scene 2 --seed 12 --screen 540x960 --frames 200|now_key_num 30;30 1"
  "paint-undo-redo-flip-zoom|--scene 2 --seed 13 --screen 540x960 --frames 400|now_key_num 12;12 1"
  "paint-menu-fill-save|--scene 2 --seed 14 --screen 540x960 --frames 500|now_key_num 83;83 1"
)

# A stroke of one finger from (x1, y1) to (x2, y2), frames f .. f + 6.
stroke() {
  local f=$1 x1=$2 y1=$3 x2=$4 y2=$5 i
  printf '{"frame": %d, "type": "began", "finger": 0, "x": %d, "y": %d},\n' "$f" "$x1" "$y1"
  for i in 1 2 3 4 5; do
    printf '{"frame": %d, "type": "moved", "finger": 0, "x": %d, "y": %d},\n' $((f + i)) \
      $((x1 + (x2 - x1) * i / 5)) $((y1 + (y2 - y1) * i / 5))
  done
  printf '{"frame": %d, "type": "ended", "finger": 0, "x": %d, "y": %d},\n' $((f + 6)) "$x2" "$y2"
}
tap() { printf '{"frame": %d, "type": "tap", "object": "%s"},\n' "$1" "$2"; }

# The input script of a session (a JSON list), or nothing.
inputs() {
  local events
  case "$1" in
    title-sound-off) events="$(tap 40 /Canvas/SoundButton; tap 70 /Canvas/SoundButton; tap 100 /Canvas/SoundButton)" ;;
    title-progress-menu)
      events="$(tap 30 OpenButton; tap 60 ExportButton; tap 120 CloseButton)" ;;
    title-switch-sets)
      events="$(tap 40 /Canvas/PreviousKeyboardButton)" ;;
    title-start) events="$(tap 30 /Canvas/StartButton)" ;;
    run-scripted-give-up)
      events="$(tap 230 /Canvas/StartButton; tap 400 /Canvas/StartJudgingButton; tap 500 /Canvas/SameButton
        tap 590 /Canvas/DifferentButton
        printf '{"frame": 680, "type": "back"},\n'
        tap 720 /Canvas/GiveUpPanel/GoOnButton
        printf '{"frame": 780, "type": "back"},\n'
        tap 820 /Canvas/GiveUpPanel/GiveUpButton)" ;;
    paint-strokes)
      events="$(stroke 20 200 400 340 420; stroke 40 220 520 300 380; stroke 60 180 460 360 470)" ;;
    paint-undo-redo-flip-zoom)
      events="$(stroke 20 200 400 340 420; stroke 40 220 520 300 380
        tap 70 /Canvas/UndoButton; tap 90 /Canvas/UndoButton; tap 110 /Canvas/RedoButton
        tap 130 /Canvas/FlipButton; tap 150 /Canvas/HueSlider; tap 170 /Canvas/SizeSlider
        stroke 190 190 450 350 450
        printf '{"frame": 220, "type": "began", "finger": 0, "x": 200, "y": 400},\n'
        printf '{"frame": 220, "type": "began", "finger": 1, "x": 340, "y": 560},\n'
        printf '{"frame": 226, "type": "moved", "finger": 0, "x": 170, "y": 360},\n'
        printf '{"frame": 226, "type": "moved", "finger": 1, "x": 370, "y": 600},\n'
        printf '{"frame": 232, "type": "ended", "finger": 0, "x": 170, "y": 360},\n'
        printf '{"frame": 232, "type": "ended", "finger": 1, "x": 370, "y": 600},\n'
        tap 260 /Canvas/PickButton
        stroke 280 270 480 270 480
        stroke 300 230 430 310 470)" ;;
    paint-menu-fill-save)
      events="$(stroke 20 200 400 340 420
        tap 50 /Canvas/MenuButton; tap 80 /Canvas/MenuPanel/ResetButton; tap 110 /Canvas/ConfirmPanel/NoButton
        tap 140 /Canvas/MenuButton; tap 170 /Canvas/MenuPanel/FillButton; tap 200 /Canvas/ConfirmPanel/YesButton
        stroke 230 220 520 300 380
        tap 260 /Canvas/MenuButton; tap 290 /Canvas/MenuPanel/SaveButton; tap 320 /Canvas/ConfirmPanel/YesButton
        tap 400 /Canvas/UndoButton)" ;;
    *) return 0 ;;
  esac
  # The list: the events with the last comma dropped.
  printf '[%s]\n' "${events%,}"
}

# The ad network script of a session, or nothing.
ads() {
  case "$1" in
    ads-no-fill) echo '{"loads": ["failed 40006 no fill", "failed 40006 no fill", "never"]}' ;;
    ads-skipped) echo '{"shows": ["skip", "complete"]}' ;;
    ads-click) echo '{"loads": ["cached"], "shows": [{"result": "click", "frames": 40}]}' ;;
    ads-video-error) echo '{"init_frames": 90, "shows": ["video error", "video error", "skip"]}' ;;
  esac
}

# --- Running them -----------------------------------------------------------------------
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

wanted() { [[ -z "${ONLY:-}" || " $ONLY " == *" $1 "* ]]; }

# The data folder's files other than the store: name and SHA-256, sorted.
list_files() {
  (cd "$1" && find . -maxdepth 1 -type f ! -name 'prefs.sqlite*' -printf '%P\n' | LC_ALL=C sort |
    while IFS= read -r f; do printf '%s %s\n' "$(sha256sum <"$f" | cut -d' ' -f1)" "$f"; done)
}

# Keeps what a finished run left in DIR: the store and the file listing.
keep_state() {
  local dir=$1
  "$game" --data-dir "$dir/data" prefs dump >"$dir/store.txt" 2>&1
  list_files "$dir/data" >"$dir/files.txt"
}

record() {
  local entry name opts prefs dir
  mkdir -p "$out" || exit 2
  for entry in "${SESSIONS[@]}"; do
    IFS='|' read -r name opts prefs <<<"$entry"
    wanted "$name" || continue
    dir="$out/$name"
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/home"
    local extra=() setting
    IFS=';' read -ra settings <<<"$prefs"
    for setting in "${settings[@]}"; do
      # shellcheck disable=SC2086
      "$game" --data-dir "$dir/data" prefs set $setting >/dev/null || {
        echo "$name: cannot set $setting" >&2
        exit 1
      }
    done
    if [[ -n "$(inputs "$name")" ]]; then
      inputs "$name" >"$dir/input.json"
      extra+=(--input "$dir/input.json")
    fi
    if [[ -n "$(ads "$name")" ]]; then
      ads "$name" >"$dir/ads.json"
      extra+=(--ads "$dir/ads.json")
    fi
    # The home folder (where the title's progress menu exports) is the same relative path in
    # the record and the replay, so the path shown on screen is the same too.
    # shellcheck disable=SC2086
    if ! (cd "$dir" && HOME=home "$game" --headless --data-dir "$dir/data" $opts "${extra[@]}" \
      --record "$dir/record.json" --dump "$dir/dump.json" --screenshot "$dir/shot.png" \
      >"$dir/run.log" 2>&1); then
      echo "$name: the recording run failed:" >&2
      tail -5 "$dir/run.log" >&2
      exit 1
    fi
    keep_state "$dir"
    echo "$name: recorded ($(grep -o '"dt"' "$dir/record.json" | wc -l) frames)"
  done
}

check() {
  local entry name opts prefs dir differ=0 d
  work="$(mktemp -d "${TMPDIR:-/tmp}/ks-replay-check.XXXXXX")" || exit 2
  trap 'rm -rf "$work"' EXIT
  for entry in "${SESSIONS[@]}"; do
    IFS='|' read -r name opts prefs <<<"$entry"
    wanted "$name" || continue
    dir="$out/$name"
    if [[ ! -f "$dir/record.json" ]]; then
      echo "$name: no record in $dir"
      differ=1
      continue
    fi
    local now="$work/$name"
    mkdir -p "$now/data" "$now/home"
    if ! (cd "$now" && HOME=home "$game" --headless --data-dir "$now/data" \
      --replay "$dir/record.json" --dump "$now/dump.json" --screenshot "$now/shot.png" \
      >"$now/run.log" 2>&1); then
      echo "$name: the replay failed: $(grep -m1 -e 'diverged' -e 'error' "$now/run.log" ||
        tail -1 "$now/run.log")"
      differ=1
      continue
    fi
    keep_state "$now"
    local map_args=()
    [[ -n "$map" ]] && map_args=(--map "$map")
    if ! d="$("$compare" "$dir/dump.json" "$now/dump.json" "${map_args[@]}" --folders "$dir" "$now" 2>&1)"; then
      echo "$name: $d"
    elif ! cmp -s "$dir/store.txt" "$now/store.txt"; then
      echo "$name: the store differs: $(diff "$dir/store.txt" "$now/store.txt" | grep -m2 '^[<>]' | tr '\n' ' ')"
    elif ! cmp -s "$dir/files.txt" "$now/files.txt"; then
      echo "$name: the data files differ: $(diff "$dir/files.txt" "$now/files.txt" | grep -m2 '^[<>]' | tr '\n' ' ')"
    elif ! cmp -s "$dir/shot.png" "$now/shot.png"; then
      echo "$name: the final screenshot differs ($dir/shot.png, kept as $out/$name.now.png)"
      cp "$now/shot.png" "$out/$name.now.png"
    else
      echo "$name: same"
      continue
    fi
    differ=1
  done
  return $differ
}

mode="${1:-}"
case "$mode" in
  list)
    printf '%s\n' "${SESSIONS[@]}"
    exit 0
    ;;
  record) (($# == 3)) || usage ;;
  check) (($# == 3 || $# == 4)) || usage ;;
  *) usage ;;
esac
build="$(cd "$2" 2>/dev/null && pwd)" || {
  echo "replay_check: no build folder $2" >&2
  exit 2
}
out="$3"
map="${4:-}"
game="$build/src/keyswarm"
compare="$build/tools/replay_compare"
for tool in "$game" "$compare"; do
  [[ -x "$tool" ]] || {
    echo "replay_check: $tool is missing (build the keyswarm and replay_compare targets)" >&2
    exit 2
  }
done
[[ -z "$map" || -f "$map" ]] || {
  echo "replay_check: no map file $map" >&2
  exit 2
}
if [[ "$mode" == record ]]; then
  mkdir -p "$out" && out="$(cd "$out" && pwd)" || exit 2
  record
else
  [[ -d "$out" ]] || {
    echo "replay_check: no records in $out" >&2
    exit 2
  }
  out="$(cd "$out" && pwd)"
  check
fi
