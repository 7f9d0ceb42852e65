#!/usr/bin/env bash
# Builds what a Windows user installs: an NSIS installer and a portable zip
# of the program, in dist/ (or $QUILLON_DIST_DIR).
#   package.sh [BUILD_DIR]
# Both carry quillon.exe, quillon-record.exe and exactly the DLLs they load:
# the imports of the programs and their Qt plugins (platform and style),
# followed transitively, plus the FFmpeg libraries the program loads by name
# at start-up. System DLLs are not shipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "${1:-$root/build-win}")
dist=$(realpath -m "${QUILLON_DIST_DIR:-$root/dist}")
version=$(sed -n 's/^project(quillon VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
bin=$build_dir/bin
stage=$build_dir/package/Quillon

"$root/scripts/windows/build.sh" "$build_dir" quillon quillon-record

rm -rf "$build_dir/package"
mkdir -p "$stage/platforms" "$stage/styles" "$dist"
cp "$bin/quillon.exe" "$bin/quillon-record.exe" "$stage/"
# The crash handler names the program's functions from this map.
cp "$bin/quillon.sym" "$stage/"
cp "$bin/platforms/qwindows.dll" "$stage/platforms/"
cp "$bin"/styles/*.dll "$stage/styles/"

imports() {  # the DLL names a PE file imports, lower case
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'
}

# Loaded by name at start-up (the FFmpeg loader), not imported.
queue=(avutil avformat avcodec avfilter avdevice swscale swresample)
queue=($(for name in "${queue[@]}"; do basename "$(ls "$bin/$name"-*.dll)"; done))
queue+=($(imports "$stage/quillon.exe") $(imports "$stage/quillon-record.exe"))
queue+=($(imports "$stage/platforms/qwindows.dll") $(for f in "$stage"/styles/*.dll; do imports "$f"; done))
declare -A shipped
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${shipped[$name]:-}" ] && continue
  # Only DLLs of the build are shipped; the rest belong to Windows.
  file=$(find "$bin" -maxdepth 1 -iname "$name" | head -n1)
  [ -z "$file" ] && continue
  shipped[$name]=1
  cp "$file" "$stage/"
  queue+=($(imports "$file"))
done
# Debugging information stays in the build folder.
find "$stage" \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-debug {} +
echo "package: $(find "$stage" -type f | wc -l) files, $(du -sh "$stage" | cut -f1)" >&2

# The installer installs and uninstalls exactly the staged files.
(
  cd "$stage"
  find . -type d ! -name . | sed 's|^\./||' | sort | while read -r d; do
    printf 'CreateDirectory "$INSTDIR\\%s"\n' "${d//\//\\}"
  done
  find . -type f | sed 's|^\./||' | sort | while read -r f; do
    printf 'File "/oname=%s" "%s"\n' "${f//\//\\}" "$stage/$f"
  done
) > "$build_dir/package/install-files.nsh"
(
  cd "$stage"
  find . -type f | sed 's|^\./||' | sort | while read -r f; do
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
  done
  find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
  done
) > "$build_dir/package/uninstall-files.nsh"

makensis -V2 -DVERSION="$version" -DFILES="$build_dir/package/install-files.nsh" \
  -DUNFILES="$build_dir/package/uninstall-files.nsh" \
  -DOUTFILE="$dist/quillon-$version-win64-setup.exe" "$root/scripts/windows/quillon.nsi"
rm -f "$dist/quillon-$version-win64.zip"
(cd "$build_dir/package" && zip -q -r "$dist/quillon-$version-win64.zip" Quillon)
echo "$dist/quillon-$version-win64-setup.exe"
echo "$dist/quillon-$version-win64.zip"
