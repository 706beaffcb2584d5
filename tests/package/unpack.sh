# Sourced by the package checks: unpacks the .deb named as $1 (default: the keyswarm_*.deb in
# the repository root) into "$work/root", a temporary folder removed at exit, or exits 77
# (skipped) when no package has been built (tools/package.sh).
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
deb="${1:-$(ls "$root_dir"/keyswarm_*.deb 2>/dev/null | head -n 1 || true)}"
[ -n "$deb" ] && [ -f "$deb" ] || { echo "no package built (bash tools/package.sh): skipped"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
