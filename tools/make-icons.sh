#!/bin/sh
# Draws every application and page icon from icons/icon.svg into icons/:
#   32x32.png, 128x128.png   bundle icons
#   icon.ico                 Windows (16 to 256 px)
#   icon.icns                macOS (PNG entries, 16 to 1024 px)
#   icon-192.png, icon-512.png  page icons named by manifest.json (copied into dist/ by the web build)
# Needs ImageMagick's convert. The SVG is rasterised once at 1024 px by rsvg-convert when present,
# else by convert itself when it reads SVG, else by headless Chromium; every size is scaled from that.
# Run it again after changing icon.svg and commit the results.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
icons="$here/icons"
svg="$icons/icon.svg"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

master="$tmp/master.png"
if command -v rsvg-convert >/dev/null 2>&1; then
  rsvg-convert -w 1024 -h 1024 -o "$master" "$svg"
elif convert -list format 2>/dev/null | grep -Eq '^ *(M?SVG)\*? '; then
  convert -background none -density 384 "$svg" -resize 1024x1024 "$master"
else
  chrome=""
  for c in chromium chromium-browser google-chrome; do
    if command -v "$c" >/dev/null 2>&1; then chrome=$c; break; fi
  done
  [ -n "$chrome" ] || { echo "make-icons: no SVG renderer (rsvg-convert, convert with SVG, or Chromium)" >&2; exit 1; }
  printf '<!doctype html><html><body style="margin:0;background:transparent"><img src="file://%s" width="1024" height="1024" style="display:block"></body></html>\n' "$svg" >"$tmp/page.html"
  "$chrome" --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$tmp/profile" \
    --default-background-color=00000000 --window-size=1024,1024 --screenshot="$master" \
    "file://$tmp/page.html" >/dev/null 2>&1
fi
[ -s "$master" ] || { echo "make-icons: rasterising $svg failed" >&2; exit 1; }

# One PNG per size; -strip keeps timestamps out so unchanged artwork gives unchanged files.
png() {
  convert "$master" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"
}

png 32 "$icons/32x32.png"
png 128 "$icons/128x128.png"
png 192 "$icons/icon-192.png"
png 512 "$icons/icon-512.png"

for s in 16 24 32 48 64 128 256; do png "$s" "$tmp/ico-$s.png"; done
convert "$tmp/ico-16.png" "$tmp/ico-24.png" "$tmp/ico-32.png" "$tmp/ico-48.png" \
  "$tmp/ico-64.png" "$tmp/ico-128.png" "$tmp/ico-256.png" -strip "$icons/icon.ico"

# ICNS: "icns", total length, then entries of type, entry length (8-byte header included) and PNG bytes;
# all lengths are big-endian 32-bit.
be32() {
  printf "\\$(printf %03o $(($1 >> 24 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 & 255)))"
}
: >"$tmp/entries"
for pair in icp4:16 icp5:32 icp6:64 ic07:128 ic08:256 ic09:512 ic10:1024; do
  type=${pair%%:*}
  size=${pair#*:}
  png "$size" "$tmp/icns-$size.png"
  len=$(($(wc -c <"$tmp/icns-$size.png") + 8))
  { printf '%s' "$type"; be32 "$len"; cat "$tmp/icns-$size.png"; } >>"$tmp/entries"
done
total=$(($(wc -c <"$tmp/entries") + 8))
{ printf 'icns'; be32 "$total"; cat "$tmp/entries"; } >"$icons/icon.icns"

echo "icons written to $icons"
