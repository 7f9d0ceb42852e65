#!/usr/bin/env bash
# Builds the Windows (mingw-w64, x86_64) libraries the program needs from
# Debian 12 source packages. Each library goes into its own folder of a cache
# outside the checkout, named after a hash of its recipe, its Debian source
# version, the compiler and the libraries it builds on; a folder that is
# already there is reused.
#   build-deps.sh            build what is missing; print the prefixes
#   build-deps.sh --prefixes print the prefixes (';'-separated) and nothing else
#   build-deps.sh NAME...    build only these (of: zlib openh264 x264 libmfx
#                            ffmpeg glog googletest libyuv qtbase)
# QUILLON_WINDOWS_CACHE (default /var/cache/quillon-windows) is the cache.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${QUILLON_WINDOWS_CACHE:-/var/cache/quillon-windows}
jobs=${JOBS:-$(nproc)}
components=(zlib openh264 x264 libmfx ffmpeg glog googletest libyuv qtbase)
sources=(zlib openh264 x264 intel-mediasdk ffmpeg google-glog googletest libyuv qtbase-opensource-src)

declare -A key

log() { echo "build-deps: $*" >&2; }

recipe_field() {  # recipe_field COMPONENT VAR
  (DEP_NEEDS=""; DEP_SOURCE=""; source "$here/deps/$1.sh"; eval "echo \"\${$2}\"")
}

source_dsc() {
  ls "$cache/src/$(recipe_field "$1" DEP_SOURCE)"_*.dsc | head -n1
}

compute_key() {
  local c=$1 needs dep
  needs=$(recipe_field "$c" DEP_NEEDS)
  key[$c]=$({
    cat "$here/deps/$c.sh"
    if grep -q DEP_CMAKE_TOOLCHAIN "$here/deps/$c.sh"; then
      cat "$root/cmake/mingw-w64.cmake"
    fi
    basename "$(source_dsc "$c")"
    x86_64-w64-mingw32-g++-posix --version | head -n1
    for dep in $needs; do echo "${key[$dep]}"; done
  } | sha256sum | cut -c1-12)
}

prefix_of() { echo "$cache/$1-${key[$1]}"; }

build_one() {
  local c=$1 prefix work start needs dep pc=""
  prefix=$(prefix_of "$c")
  if [ -e "$prefix/.complete" ]; then
    log "$c: cached in $prefix"
    return
  fi
  work="$cache/work/$c-${key[$c]}"
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  start=$(date +%s)
  log "$c: unpacking $(basename "$(source_dsc "$c")")"
  dpkg-source --no-check -x "$(source_dsc "$c")" "$work/src" >"$work/unpack.log" 2>&1
  needs=$(recipe_field "$c" DEP_NEEDS)
  for dep in $needs; do
    pc="${pc:+$pc:}$(prefix_of "$dep")/lib/pkgconfig"
    export "DEP_PREFIX_$dep=$(prefix_of "$dep")"
  done
  log "$c: building (log: $work/build.log)"
  if ! (
    cd "$work"
    export JOBS=$jobs DEP_PKG_CONFIG_PATH=$pc
    export DEP_CMAKE_TOOLCHAIN="$root/cmake/mingw-w64.cmake"
    source "$here/deps/$c.sh"
    dep_build "$work/src" "$prefix"
  ) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    log "$c: FAILED after $(( $(date +%s) - start )) s"
    exit 1
  fi
  touch "$prefix/.complete"
  rm -rf "$work"
  local took=$(( $(date +%s) - start ))
  log "$c: built in $((took / 60)) min $((took % 60)) s"
}

main() {
  local only_print=0 c list="" start wanted=" ${components[*]} "
  if [ "${1:-}" = "--prefixes" ]; then
    only_print=1
  elif [ $# -gt 0 ]; then
    wanted=" $* "
  fi
  start=$(date +%s)
  if [ $only_print -eq 0 ]; then
    # One build at a time: a second caller waits for the first.
    exec 9>"$cache/.lock"
    flock 9
    log "fetching Debian sources into $cache/src"
    "$here/fetch-sources.sh" "$cache/src" "${sources[@]}" >"$cache/fetch.log" 2>&1 ||
      { cat "$cache/fetch.log" >&2; exit 1; }
  fi
  for c in "${components[@]}"; do
    compute_key "$c"
    list="${list:+$list;}$(prefix_of "$c")"
  done
  if [ $only_print -eq 0 ]; then
    # Qt takes longest and needs none of the others, and its configure step
    # keeps one core busy for minutes: it builds beside the rest.
    local qt=""
    if [[ $wanted == *" qtbase "* ]]; then
      build_one qtbase &
      qt=$!
    fi
    for c in "${components[@]}"; do
      if [ "$c" != qtbase ] && [[ $wanted == *" $c "* ]]; then build_one "$c"; fi
    done
    if [ -n "$qt" ] && ! wait "$qt"; then
      log "qtbase failed"
      exit 1
    fi
    log "all libraries ready in $(( $(date +%s) - start )) s"
  fi
  echo "$list"
}

mkdir -p "$cache"
main "$@"
