# Cisco's OpenH264 encoder as a DLL.
DEP_SOURCE=openh264

dep_build() {
  local src=$1 prefix=$2
  cd "$src"
  make -j"$JOBS" OS=mingw_nt ARCH=x86_64 CC=x86_64-w64-mingw32-gcc-posix \
    CXX=x86_64-w64-mingw32-g++-posix AR=x86_64-w64-mingw32-ar \
    PREFIX="$prefix" libraries
  make OS=mingw_nt ARCH=x86_64 CC=x86_64-w64-mingw32-gcc-posix \
    CXX=x86_64-w64-mingw32-g++-posix AR=x86_64-w64-mingw32-ar \
    PREFIX="$prefix" install-shared
}
