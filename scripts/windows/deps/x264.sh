# x264 as a DLL.
DEP_SOURCE=x264

dep_build() {
  local src=$1 prefix=$2
  cd "$src"
  ./configure --host=x86_64-w64-mingw32 --cross-prefix=x86_64-w64-mingw32- \
    --prefix="$prefix" --enable-shared --disable-cli --disable-opencl \
    --disable-lavf --disable-swscale --disable-ffms --disable-gpac --disable-lsmash
  make -j"$JOBS"
  make install
}
