#!/usr/bin/env bash
# Builds the browser version and serves it on localhost:
#   bash tools/web.sh            build, then serve on http://127.0.0.1:8080/
#   bash tools/web.sh --build    build only (build/web/src/keyswarm.html and its files)
# PORT=NNNN picks another port. The libraries are built once by tools/web-deps.sh (cached
# in build/web-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
bash tools/web-deps.sh
cmake --preset web >/dev/null
cmake --build --preset web --parallel "${JOBS:-6}"
OUT=build/web/src
for f in keyswarm.html keyswarm.js keyswarm.wasm keyswarm.data; do
  [ -f "$OUT/$f" ] || { echo "web.sh: $OUT/$f was not built" >&2; exit 1; }
done
cp "$OUT/keyswarm.html" "$OUT/index.html"
[ "${1:-}" = "--build" ] && exit 0
PORT=${PORT:-8080}
echo "Keyswarm in the browser: http://127.0.0.1:$PORT/"
# Debian's python3 (python3-minimal) has a static file server; loopback only.
exec /usr/bin/python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$OUT"
