# GoogleTest and GoogleMock as static libraries.
DEP_SOURCE=googletest

dep_build() {
  local src=$1 prefix=$2
  cmake -S "$src" -B build -DCMAKE_TOOLCHAIN_FILE="$DEP_CMAKE_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF
  cmake --build build -j"$JOBS"
  cmake --install build
}
