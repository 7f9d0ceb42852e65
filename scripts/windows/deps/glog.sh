# glog as a DLL.
DEP_SOURCE=google-glog

dep_build() {
  local src=$1 prefix=$2
  cmake -S "$src" -B build -DCMAKE_TOOLCHAIN_FILE="$DEP_CMAKE_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=ON -DWITH_GFLAGS=OFF -DWITH_GTEST=OFF \
    -DWITH_UNWIND=OFF -DBUILD_TESTING=OFF
  cmake --build build -j"$JOBS"
  cmake --install build
}
