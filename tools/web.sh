#!/usr/bin/env bash
# Builds the browser version and serves it on localhost:
#   bash tools/web.sh            build, then serve on http://127.0.0.1:8080/
#   bash tools/web.sh --build    build only (build/web/src/keyswarm.html and its files)
#   bash tools/web.sh --serve    serve what was built last, without building
# PORT=NNNN picks another port. Files are sent gzip-compressed where the build made a FILE.gz
# beside them and the browser takes gzip. The libraries are built once by tools/web-deps.sh (cached
# in build/web-deps).
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
OUT=build/web/src
if [ "${1:-}" != "--serve" ]; then
  bash tools/web-deps.sh
  cmake --preset web >/dev/null
  cmake --build --preset web --parallel "${JOBS:-6}"
fi
for f in keyswarm.html index.html keyswarm.js keyswarm.wasm keyswarm.data sw.js \
  manifest.webmanifest; do
  [ -f "$OUT/$f" ] || { echo "web.sh: $OUT/$f was not built" >&2; exit 1; }
done
[ "${1:-}" = "--build" ] && exit 0
PORT=${PORT:-8080}
echo "Keyswarm in the browser: http://127.0.0.1:$PORT/"
# Debian's python3 (python3-minimal) has a static file server; loopback only. Its handler is
# told here to send FILE.gz for FILE when the browser takes gzip.
exec /usr/bin/python3 - "$PORT" "$OUT" <<'PY'
import http.server, os, sys

port, root = int(sys.argv[1]), sys.argv[2]

class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.webmanifest': 'application/manifest+json'}

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, 'index.html')
        gz = path + '.gz'
        if 'gzip' not in self.headers.get('Accept-Encoding', '') or not os.path.isfile(gz):
            return super().send_head()
        f = open(gz, 'rb')
        self.send_response(200)
        self.send_header('Content-Type', self.guess_type(path))
        self.send_header('Content-Encoding', 'gzip')
        self.send_header('Vary', 'Accept-Encoding')
        self.send_header('Content-Length', str(os.fstat(f.fileno()).st_size))
        self.end_headers()
        return f

    # A new build is seen at the next load: the browser asks again each time.
    def end_headers(self):
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
PY
