# libyuv as a static library (BGRA to YUV 4:2:0 conversion of the screen
# pictures). Only the library: its command line tools and tests are not
# built, and it is built without JPEG.
DEP_SOURCE=libyuv

dep_build() {
  local src=$1 prefix=$2
  cmake -S "$src" -B build -DCMAKE_TOOLCHAIN_FILE="$DEP_CMAKE_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DTEST=OFF -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  cmake --build build -j"$JOBS" --target yuv
  mkdir -p "$prefix/lib" "$prefix/include"
  cp build/libyuv.a "$prefix/lib/"
  cp -r "$src/include/." "$prefix/include/"
}
