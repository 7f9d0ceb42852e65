# The Media SDK dispatcher (libmfx) as a static library, for FFmpeg's Quick
# Sync encoder. It holds no encoder itself: at run time it looks for Intel's
# runtime (libmfxhw64.dll, installed with the Intel graphics driver) and
# loads it; where there is none, MFXInit fails and the recorder goes on to
# the next encoder. Only the dispatcher of the Windows desktop is built (the
# sources the project's own Visual Studio project lists; the UWP one is left
# out), with the API headers under include/mfx/ as FFmpeg includes them.
# It needs from Windows only kernel32 and advapi32 (registry) and one GUID
# from libuuid; Direct3D and DXGI it loads by name. Its C++ runtime comes
# from libstdc++-6.dll, which the program ships already.
DEP_SOURCE=intel-mediasdk

dep_build() {
  local src=$1 prefix=$2 f objs=() pids=() pid
  local dispatch=$src/api/mfx_dispatch/windows
  local version
  version=$(sed -n 's/^#define MFX_VERSION_MAJOR \([0-9]*\)/\1/p' "$src/api/include/mfxdefs.h").$(
    sed -n 's/^#define MFX_VERSION_MINOR \([0-9]*\)/\1/p' "$src/api/include/mfxdefs.h")
  mkdir -p obj
  for f in main mfx_critical_section mfx_dispatcher mfx_dispatcher_log \
      mfx_driver_store_loader mfx_dxva2_device mfx_function_table \
      mfx_library_iterator mfx_load_dll mfx_load_plugin mfx_plugin_hive \
      mfx_win_reg_key; do
    x86_64-w64-mingw32-g++-posix -O2 -DNDEBUG -DMFX_VA -DMFX_D3D11_ENABLED \
      -DUNICODE -D_UNICODE -I"$dispatch/include" -I"$src/api/include" \
      -c "$dispatch/src/$f.cpp" -o "obj/$f.o" &
    objs+=("obj/$f.o")
    pids+=($!)
  done
  # The caller runs this without errexit: every failure returns by hand.
  for pid in "${pids[@]}"; do wait "$pid" || return 1; done
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/mfx" || return 1
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libmfx.a" "${objs[@]}" || return 1
  cp "$src"/api/include/*.h "$prefix/include/mfx/" || return 1
  cat > "$prefix/lib/pkgconfig/libmfx.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libmfx
Description: Intel Media SDK dispatcher (static)
Version: $version
Libs: -L\${libdir} -lmfx -lstdc++ -luuid -ladvapi32
Cflags: -I\${includedir}
PC
}
