#!/usr/bin/env bash
# Installs what is missing, builds the optimised game and starts it. Extra arguments go to
# the game (see `keyswarm --help` in README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target keyswarm
exec ./build/release/src/keyswarm "$@"
