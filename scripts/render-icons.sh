#!/usr/bin/env bash
# Renders the program's pictures from their vector sources:
#   resources/icons/<name>.svg  ->  resources/<name>.png
# at the size written in each SVG's width and height.
#
# The PNGs are committed, so building Quillon needs no SVG renderer; run this
# only after changing or adding an SVG, and commit the PNGs it writes.
# Needs rsvg-convert (Debian package librsvg2-bin: apt-get install librsvg2-bin).
#
# Usage: scripts/render-icons.sh [name...]   (no names: every SVG)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "render-icons: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
  exit 1
fi

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in resources/icons/*.svg; do
    names+=("$(basename "$f" .svg)")
  done
fi

for name in "${names[@]}"; do
  src="resources/icons/$name.svg"
  if [ ! -f "$src" ]; then
    echo "render-icons: no such source: $src" >&2
    exit 1
  fi
  rsvg-convert --format=png --output="resources/$name.png" "$src"
  echo "render-icons: resources/$name.png"
done
