#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests (build-win/, or the
# folder given), first building the libraries they need if the cache does
# not have them yet (scripts/windows/build-deps.sh).
#   build.sh [BUILD_DIR] [TARGET...]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$root/build-win}
shift || true
prefixes=$("$root/scripts/windows/build-deps.sh" | tail -n1)
# Libraries rebuilt into new folders: what CMake found in the old ones is
# stale, so configure afresh.
if [ "$(cat "$build_dir/.prefixes" 2>/dev/null)" != "$prefixes" ]; then
  rm -f "$build_dir/CMakeCache.txt"
fi
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DQUILLON_WINDOWS_PREFIXES="$prefixes" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "$prefixes" > "$build_dir/.prefixes"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
