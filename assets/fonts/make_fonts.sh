#!/usr/bin/env bash
# Rebuilds the TrueType files from the fontsource packages. Run by hand; the build never needs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm init -y >/dev/null
npm install --no-audit --no-fund @fontsource/sora@5.3.0 @fontsource/manrope@5.3.0 >/dev/null
src=node_modules/@fontsource
# Manrope sets all text in the weights the theme uses; Sora only draws the product word, at 800.
for s in latin latin-ext; do woff2_decompress "$src/sora/files/sora-$s-800-normal.woff2"; done
/usr/bin/python3 -m fontTools.merge --output-file="Sora-800.ttf" \
  "$src"/sora/files/sora-latin-800-normal.ttf "$src"/sora/files/sora-latin-ext-800-normal.ttf
for w in 500 600 700 800; do
  for s in latin latin-ext cyrillic cyrillic-ext; do woff2_decompress "$src/manrope/files/manrope-$s-$w-normal.woff2"; done
  /usr/bin/python3 -m fontTools.merge --output-file="Manrope-$w.ttf" \
    "$src"/manrope/files/manrope-{latin,latin-ext,cyrillic,cyrillic-ext}-$w-normal.ttf
done
# The subsets carry the variable font's instance names; give each file one family and its weight.
/usr/bin/python3 "$here/fix_names.py" Sora-*.ttf Manrope-*.ttf
# Manrope has no "∞" or "→", which the client shows: draw them into each weight.
/usr/bin/python3 "$here/add_glyphs.py" Manrope-*.ttf
cp Sora-*.ttf Manrope-*.ttf "$here/"
cp "$src/sora/LICENSE" "$here/OFL-Sora.txt"
cp "$src/manrope/LICENSE" "$here/OFL-Manrope.txt"
