#!/usr/bin/env bash
# tools/replay_check.sh with one build: every session recorded and replayed is the same; a
# recorded dump with old names is the same through a map of the renames (a field also by its
# type, where two types share its name) and differs without it; a changed field, store, data
# file or screenshot is caught and named.
#   bash tests/run/replay_check_test.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
build="$1"
out="$(mktemp -d "${TMPDIR:-/tmp}/ks-replay-check-test.XXXXXX")"
trap 'rm -rf "$out"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect STATUS PATTERN [ENV...] -- runs a check and looks for PATTERN in its output.
expect() {
  local status=$1 pattern=$2 got
  shift 2
  got="$(env "$@" bash tools/replay_check.sh check "$build" "$out/rec" ${MAP:+"$MAP"} 2>&1)"
  local code=$?
  [[ $code == "$status" ]] || fail "exit status $code, not $status: $got"
  grep -qF -- "$pattern" <<<"$got" || fail "no \"$pattern\" in: $got"
}

bash tools/replay_check.sh record "$build" "$out/rec" >"$out/record.log" 2>&1 ||
  fail "record: $(tail -3 "$out/record.log")"
[[ $(grep -c ': recorded (' "$out/record.log") == 20 ]] || fail "not 20 sessions recorded"
all="$(bash tools/replay_check.sh check "$build" "$out/rec" 2>&1)" || fail "check: $all"
[[ $(grep -c ': same$' <<<"$all") == 20 ]] || fail "not 20 sessions the same: $all"

s="$out/rec/title-idle"
cp "$s/dump.json" "$out/dump.json"
# As an older build would have named them: a component type, a field and an object.
sed -i 's/"TitleScreen"/"Title_Ctrl"/g; s/"back_scene"/"back_scn"/; s/"GameName"/"Game_Name"/g' "$s/dump.json"
sed -i 's|"/Canvas/GameName|"/Canvas/Game_Name|g' "$s/dump.json"
echo '{"types": {"Title_Ctrl": "TitleScreen"}, "fields": {"back_scn": "back_scene"},
  "objects": {"Game_Name": "GameName"}}' >"$out/map.json"
MAP="$out/map.json" expect 0 "title-idle: same" ONLY=title-idle
expect 1 "title-idle: dump.objects[0] (/BackKey).components[0] (BackKey).fields.back_scn: there before, missing now" ONLY=title-idle
cp "$out/dump.json" "$s/dump.json"

# A field name two types share, renamed in one of them: "TYPE.FIELD" maps only that type's.
sed -i 's/"mask_panel"/"mask_panel_trans"/g' "$s/dump.json"
echo '{"fields": {"TitleScreen.mask_panel_trans": "mask_panel"}}' >"$out/map.json"
MAP="$out/map.json" expect 1 "(KeyboardSetManager).fields.mask_panel_trans: there before, missing now" ONLY=title-idle
echo '{"fields": {"TitleScreen.mask_panel_trans": "mask_panel",
  "KeyboardSetManager.mask_panel_trans": "mask_panel"}}' >"$out/map.json"
MAP="$out/map.json" expect 0 "title-idle: same" ONLY=title-idle
cp "$out/dump.json" "$s/dump.json"

sed -i '0,/"enabled": true/s//"enabled": false/' "$s/dump.json"
expect 1 ".enabled: false before, true now" ONLY=title-idle
cp "$out/dump.json" "$s/dump.json"

p="$out/rec/paint-strokes"
cp "$p/store.txt" "$out/store.txt"
sed -i 's/^now_key_num\tint\t30$/now_key_num\tint\t31/' "$p/store.txt"
expect 1 "paint-strokes: the store differs: < now_key_num	int	31 > now_key_num	int	30" ONLY=paint-strokes
cp "$out/store.txt" "$p/store.txt"

cp "$p/files.txt" "$out/files.txt"
sed -i '1s/^./0/' "$p/files.txt"
expect 1 "paint-strokes: the data files differ" ONLY=paint-strokes
cp "$out/files.txt" "$p/files.txt"

cp "$p/shot.png" "$out/shot.png"
printf '\x01' | dd of="$p/shot.png" bs=1 seek=2000 conv=notrunc status=none
expect 1 "paint-strokes: the final screenshot differs" ONLY=paint-strokes
cp "$out/shot.png" "$p/shot.png"

expect 0 "paint-strokes: same" ONLY="paint-strokes title-idle"
rm "$p/record.json"
expect 1 "paint-strokes: no record in" ONLY=paint-strokes

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "replay check: 20 sessions the same, renames mapped, changes caught"
