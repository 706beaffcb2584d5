#!/usr/bin/env bash
# The package's binary runs from where the package puts it, on the assets it ships: the .deb
# is unpacked (dpkg-deb -x) into a temporary root; a scene that only that root's assets hold
# starts headless, the title scene draws a frame, and the keyboard scene plays itself for a
# whole run, until a key is collected. Exit 77 (skipped) when no package has been built
# (tools/package.sh).
#   installed_run.sh [KEYSWARM_DEB]   (default: the keyswarm_*.deb in the repository root)
set -euo pipefail
source "$(dirname "$0")/unpack.sh"
bin="$work/root/usr/games/keyswarm"
assets="$work/root/usr/share/games/keyswarm"
[ -x "$bin" ] || { echo "no executable usr/games/keyswarm in $deb"; exit 1; }
[ -f "$assets/scenes/title.json" ] || { echo "no usr/share/games/keyswarm/scenes in $deb"; exit 1; }
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

"$bin" --version | grep -qx "keyswarm [0-9.]*" || { echo "--version: not 'keyswarm VERSION'"; exit 1; }
# A scene only the unpacked assets hold: found only when the binary looks beside itself.
cp "$assets/scenes/title.json" "$assets/scenes/only_in_package.json"
"$bin" --headless --scene only_in_package --frames 30 --dump "$work/dump.json"
grep -q '"TitleScreen"' "$work/dump.json" || { echo "the unpacked title scene has no TitleScreen"; exit 1; }
"$bin" --headless --frames 60 --screen 540x960 --screenshot "$work/title.png"
[ -s "$work/title.png" ] || { echo "no screenshot of the title scene"; exit 1; }
"$bin" --headless --scene 1 --autoplay --frames 3000 --data-dir "$work/data" \
  --check-live-counts >/dev/null
# The progress went into the data folder given, not beside the assets.
"$bin" --data-dir "$work/data" prefs get now_key_num >/dev/null ||
  { echo "the self-played run collected no key"; exit 1; }
[ -z "$(find "$work/root" -newer "$deb" -name 'prefs.sqlite*')" ] ||
  { echo "a store was written inside the unpacked package"; exit 1; }
echo "the unpacked package runs on its own assets"
