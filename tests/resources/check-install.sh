#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the desktop finds
# the program: a valid menu entry that starts the installed program, with
# its icon in the hicolor theme, and the actions that send the start/pause
# and stop commands to the running program (keys can be bound to them).
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" > /dev/null
entry="$prefix/share/applications/quillon.desktop"
for file in "$prefix/bin/quillon" "$entry" \
            "$prefix/share/icons/hicolor/256x256/apps/quillon.png" \
            "$prefix/share/icons/hicolor/scalable/apps/quillon.svg"; do
  [ -e "$file" ] || { echo "missing: ${file#$prefix/}"; exit 1; }
done
[ -x "$prefix/bin/quillon" ] || { echo "bin/quillon is not executable"; exit 1; }
desktop-file-validate "$entry"
grep -qx 'Exec=quillon' "$entry" || { echo "entry does not start quillon"; exit 1; }
grep -qx 'Exec=quillon --toggle' "$entry" || { echo "entry has no start/pause action"; exit 1; }
grep -qx 'Exec=quillon --stop' "$entry" || { echo "entry has no stop action"; exit 1; }
grep -qx 'Icon=quillon' "$entry" || { echo "entry does not name the quillon icon"; exit 1; }
grep -q '^Categories=.*AudioVideo' "$entry" || { echo "entry is in no menu category"; exit 1; }
file "$prefix/share/icons/hicolor/256x256/apps/quillon.png" | grep -q '256 x 256' \
  || { echo "icon is not 256x256"; exit 1; }
echo "install ok"
