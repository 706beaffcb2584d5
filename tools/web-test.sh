#!/usr/bin/env bash
# Builds the browser version and runs its tests in headless Chromium (tests/web):
#   bash tools/web-test.sh
# Installs what is missing: Debian's chromium (the browser the tests drive; Playwright's own
# browser download cannot work here), Node.js and npm if absent, and the tests' npm packages
# from their lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
command -v chromium >/dev/null || [ -n "${KS_CHROMIUM:-}" ] || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
bash tools/web.sh --build
cd tests/web
npm ci --no-audit --no-fund
node --test --test-timeout=600000
