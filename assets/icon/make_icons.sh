#!/usr/bin/env bash
# Renders the logo, the tray icon and the Linux desktop's hicolor icons from logo_mark.svg
# (Debian: librsvg2-bin). Run by hand; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rsvg-convert -w 256 -h 256 logo_mark.svg -o logo_mark.png
mkdir -p hicolor
for s in 16 24 32 48 64 128 256 512; do rsvg-convert -w "$s" -h "$s" logo_mark.svg -o "hicolor/$s.png"; done
sizes=(16 24 32 48 64 256)
for s in "${sizes[@]}"; do rsvg-convert -w "$s" -h "$s" logo_mark.svg -o "$work/$s.png"; done
# An .ico whose entries are PNG images (read by Windows and by Qt).
python3 - "$work" "${sizes[@]}" <<'PY'
import struct, sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
blobs = [open(f"{work}/{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, b in zip(sizes, blobs):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(b), offset)
    offset += len(b)
open("app_tray.ico", "wb").write(out + b"".join(blobs))
PY
