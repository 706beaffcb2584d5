#!/usr/bin/env bash
# What the package ships for desktops is valid: the .desktop entry (desktop-file-validate),
# the AppStream metainfo (appstreamcli validate, offline), the entry's Exec and Icon found
# in the package (the icon in every hicolor size), and the manual page formats without
# warnings. Exit 77 (skipped) when no package has been built (tools/package.sh).
#   shipped_files.sh [KEYSWARM_DEB]   (default: the keyswarm_*.deb in the repository root)
set -euo pipefail
source "$(dirname "$0")/unpack.sh"
r="$work/root/usr/share"
desktop=("$r"/applications/*.desktop)
metainfo=("$r"/metainfo/*.metainfo.xml)
[ ${#desktop[@]} -eq 1 ] && [ -f "${desktop[0]}" ] || { echo "not one .desktop entry"; exit 1; }
[ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ] || { echo "not one metainfo file"; exit 1; }
desktop-file-validate "${desktop[0]}"
appstreamcli validate --no-net --explain "${metainfo[0]}"
# The metainfo launches the entry it names, and the entry runs the packaged binary.
id="$(basename "${desktop[0]}")"
grep -q "<launchable type=\"desktop-id\">$id</launchable>" "${metainfo[0]}" ||
  { echo "the metainfo does not launch $id"; exit 1; }
exec_bin="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "${desktop[0]}")"
[ -x "$work/root/usr/games/$exec_bin" ] || { echo "Exec=$exec_bin is not in usr/games"; exit 1; }
icon="$(sed -n 's/^Icon=//p' "${desktop[0]}")"
for n in 16 24 32 48 64 128 256 512; do
  png="$r/icons/hicolor/${n}x$n/apps/$icon.png"
  [ -f "$png" ] || { echo "no ${n}x$n icon $icon.png"; exit 1; }
  # The PNG header's width and height (bytes 16..23, big-endian).
  size="$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$size" = "${n}x$n" ] || { echo "$icon.png in ${n}x$n is $size"; exit 1; }
done
warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
  "$r/man/man6/keyswarm.6.gz" 2>&1 >/dev/null)"
[ -z "$warnings" ] || { echo "the manual page has warnings:"; echo "$warnings"; exit 1; }
echo "the desktop entry, metainfo, icons and manual page are valid"
