# qtbase 5.15 for mingw-w64: Core, Gui, Widgets, Network, Test and the
# Windows platform plugin. Bundled zlib, libpng, pcre2, freetype and
# harfbuzz; nothing the program does not use (no printing, no JPEG, no
# bearer plugins, and no Direct2D platform plugin, a second build of the
# Windows one).
# Debian's source drops the wintab headers, hence -no-feature-tabletevent.
DEP_SOURCE=qtbase-opensource-src

dep_build() {
  local src=$1 prefix=$2
  # qmake calls x86_64-w64-mingw32-g++, which may be the win32-thread
  # variant; Qt and the program must both use the posix-thread one (with
  # std::mutex, which QtTest needs).
  mkdir -p shim
  for tool in gcc g++; do
    ln -sf "$(command -v x86_64-w64-mingw32-$tool-posix)" "shim/x86_64-w64-mingw32-$tool"
  done
  export PATH="$PWD/shim:$PATH"
  mkdir -p build && cd build
  # configure builds qmake first: with all the cores.
  export MAKEFLAGS=-j$JOBS
  "$src/configure" -prefix "$prefix" \
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -release -opensource -confirm-license -silent \
    -nomake examples -nomake tests -no-compile-examples \
    -no-opengl -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
    -no-icu -no-dbus -no-fontconfig \
    -no-feature-sql -no-feature-xml -no-feature-concurrent \
    -no-feature-vulkan -no-feature-tabletevent \
    -no-feature-direct2d -no-feature-printer -no-feature-bearermanagement
  make -j"$JOBS"
  make install
}
