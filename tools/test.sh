#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   bash tools/test.sh          the dev build (debug, assertions)
#   bash tools/test.sh asan     the same tests under AddressSanitizer + UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
bash tools/install-deps.sh
# Headless rendering and sound: Mesa's llvmpipe through EGL, no display, no sound device.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy UBSAN_OPTIONS=print_stacktrace=1
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
ctest --preset "$preset" --parallel "$(nproc)"
