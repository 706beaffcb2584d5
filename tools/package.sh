#!/usr/bin/env bash
# Builds the Debian package keyswarm_<version>_<arch>.deb in the repository root from the
# release build (build/release), then checks it with lintian: any error fails.
#   bash tools/package.sh
# Install it with `sudo apt install ./keyswarm_*.deb`; remove it with `sudo apt remove keyswarm`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
for tool in cpack dpkg-shlibdeps help2man lintian; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (run tools/install-deps.sh)"; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target keyswarm package_files >/dev/null
out="$root/build/release/deb"
rm -rf "$out"
(cd build/release && cpack -G DEB -B "$out" >/dev/null)
debs=("$out"/keyswarm_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: cpack made no single .deb"; exit 1; }
deb="$root/$(basename "${debs[0]}")"
rm -f "$root"/keyswarm_*.deb
cp "${debs[0]}" "$deb"
# Errors fail the package; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "$deb"
