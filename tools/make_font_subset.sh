#!/usr/bin/env bash
# Remakes assets/fonts/NotoSansSC-Subset.otf: Noto Sans CJK SC (Debian's fonts-noto-cjk)
# cut down to printable ASCII plus every other character the game shows, i.e. every
# non-ASCII character of the string tables (assets/strings/*.json, every language: the
# player's texts) and of the sources (src/) and the scene and template files (assets/),
# which hold the few texts that are the same in every language (the keys' legends).
# Run it after changing a text with a new character; the render tests fail until then.
#
#   tools/make_font_subset.sh            # from the repository root
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
face=2  # Simplified Chinese in the collection
out="$root/assets/fonts/NotoSansSC-Subset.otf"
licence_src=/usr/share/doc/fonts-noto-cjk/copyright

command -v hb-subset >/dev/null || { echo "hb-subset missing: install libharfbuzz-bin" >&2; exit 1; }
[ -f "$font" ] || { echo "$font missing: install fonts-noto-cjk" >&2; exit 1; }

chars="$(mktemp)"
trap 'rm -f "$chars"' EXIT
# Every non-ASCII character, once, one per line.
find "$root/assets/strings" "$root/src" "$root/assets" -type f \( -name '*.cpp' -o -name '*.h' \
  -o -name '*.json' \) -print0 |
  xargs -0 perl -CSD -ne 'while (/([^\x00-\x7F])/g) { print "$1\n" unless $seen{$1}++ }' |
  sort -u > "$chars"

mkdir -p "$(dirname "$out")"
# The ASCII range must come before --text-file, or hb-subset keeps only the file's characters.
hb-subset --face-index="$face" --unicodes=20-7E --text-file="$chars" \
  --output-file="$out" "$font"

# The font's licence (SIL Open Font License 1.1), from the Debian package's copyright file.
perl -ne 'if (/^License: SIL-1.1$/ .. /^(Files|License):(?! SIL-1.1)/) {
            next if /^License: SIL-1.1$/ || /^(Files|License):/;
            s/^ //; s/^\.$//; print }' "$licence_src" > "$root/assets/fonts/OFL.txt"
{
  echo
  echo "Font: Noto Sans CJK SC Regular. Copyright 2014-2021 Adobe (http://www.adobe.com/)."
  echo "Noto is a trademark of Google Inc. Subset made by tools/make_font_subset.sh."
} >> "$root/assets/fonts/OFL.txt"

echo "$(wc -l < "$chars") characters beyond ASCII -> $out ($(stat -c %s "$out") bytes)"
