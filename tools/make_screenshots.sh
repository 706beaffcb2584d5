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
# The ad panel and the simulated advertisement: drawn by their render test on scene "1".
tests="$(dirname "$(dirname "$bin")")/tests/ads_tests"
KS_DOCS_DIR="$root/docs" "$tests" --gtest_filter=Advertisement.PanelAndAdvertisementAreDrawn >/dev/null
