#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and starts it. Extra arguments go to
# the game (see `keyswarm --help` in README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
# The game opens a window: without a display there is nothing to build it for yet (a
# --headless run needs none).
headless=0
for a in "$@"; do [[ "$a" == --headless ]] && headless=1; done
if [[ $headless == 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "play.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it in a desktop" \
    "session, or under a virtual X server: xvfb-run -a bash tools/play.sh" >&2
  exit 1
fi
if [[ $headless == 0 && -n "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]] &&
  command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  echo "play.sh: DISPLAY=$DISPLAY names no X server that answers: run it in a desktop" \
    "session, or under a virtual X server: xvfb-run -a bash tools/play.sh" >&2
  exit 1
fi
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target keyswarm
exec ./build/release/src/keyswarm "$@"
