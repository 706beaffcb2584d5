#!/usr/bin/env bash
# The committed art is what tools/make_assets makes: it runs the generator over a copy of
# assets/ and fails, naming the files, when anything it writes differs from the committed
# file. A hand edit of a generated file must go into the generator too.
#   generated_match.sh MAKE_ASSETS_BINARY ASSETS_DIR
set -euo pipefail
tool="$1" assets="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$assets" "$work/assets"
"$tool" "$work/assets" >/dev/null
if ! diff -rq "$assets" "$work/assets" >"$work/diff"; then
  echo "generated assets differ from the committed ones (run tools/make_assets, or change it):"
  sed "s|$work/assets|generated|" "$work/diff"
  exit 1
fi
