# zlib as a static library, for FFmpeg's PNG decoder and encoder (the
# watermark picture is a PNG). Debian's source has no Windows makefile, and
# the library is a handful of C files.
DEP_SOURCE=zlib

dep_build() {
  local src=$1 prefix=$2 f objects=()
  mkdir -p "$prefix/include" "$prefix/lib"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite \
           infback inffast inflate inftrees trees uncompr zutil; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$src/$f.c" -o "$f.o"
    objects+=("$f.o")
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "${objects[@]}"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}
