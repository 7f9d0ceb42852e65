#!/usr/bin/env bash
# Checks that every private and protected data member is named camelCase_
# (.clang-tidy), over the sources a build folder compiles: build/ (Linux)
# by default, or the Windows build's folder, which adds the *_win.cpp files.
# Needs clang-tidy (Debian: clang-tidy). --fix renames what it finds, in
# the declarations and every use.
#   check-member-names.sh [--fix] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fix=()
if [ "${1:-}" = "--fix" ]; then fix=(-fix); shift; fi
build=$(cd "${1:-$root/build}" && pwd)
cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$build" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the project's own files; the generated ones (moc, uic, rcc) are left
# out. GCC-only flags clang does not know are dropped.
python3 - "$build/compile_commands.json" "$work/compile_commands.json" "$build" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
build = sys.argv[3]
kept = []
for entry in entries:
    if entry['file'].startswith(build + '/'):
        continue
    if 'command' in entry:
        entry['command'] = entry['command'].replace('-fno-tree-loop-distribute-patterns', '')
    kept.append(entry)
json.dump(kept, open(sys.argv[2], 'w'))
PY
extra=()
if grep -q "mingw" "$build/CMakeCache.txt"; then
  gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  for arg in --target=x86_64-w64-mingw32 -nostdinc++ "-isystem$gcc_dir/include/c++" \
    "-isystem$gcc_dir/include/c++/x86_64-w64-mingw32" "-isystem$gcc_dir/include/c++/backward"; do
    extra+=("-extra-arg=$arg")
  done
fi
log=$work/clang-tidy.log
run-clang-tidy -quiet -p "$work" "${extra[@]}" "${fix[@]}" -j"$(nproc)" >"$log" 2>&1 || true
warnings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "warning: invalid case style" | sort -u || true)
if [ -n "$warnings" ] && [ ${#fix[@]} -eq 0 ]; then
  echo "$warnings"
  echo "check-member-names: $(echo "$warnings" | wc -l) members not named camelCase_" >&2
  exit 1
fi
echo "check-member-names: all members named camelCase_${fix:+ (renamed where they were not)}"
