# FFmpeg 5.1 as DLLs with what the recorder uses: the H.264 encoders
# (OpenH264, x264, and the graphics hardware's through Quick Sync and Media
# Foundation), the AAC encoder, the filters of the sound and picture chains,
# the MP4 muxer, and decoders for reading recordings back.
# The PNG coders need zlib; --disable-autodetect would drop them silently.
# Quick Sync (h264_qsv) goes through the Media SDK dispatcher, linked in
# statically (libmfx.sh); it finds Intel's runtime at run time. Media
# Foundation is loaded at run time too (mfplat.dll, a part of Windows), and
# h264_mf reaches the Intel, AMD and NVIDIA encoders through their drivers'
# Media Foundation transforms. Neither adds a DLL to the package.
DEP_SOURCE=ffmpeg
DEP_NEEDS="zlib openh264 x264 libmfx"

dep_build() {
  local src=$1 prefix=$2
  mkdir -p build && cd build
  PKG_CONFIG_LIBDIR="$DEP_PKG_CONFIG_PATH" "$src/configure" \
    --prefix="$prefix" --target-os=mingw32 --arch=x86_64 \
    --cross-prefix=x86_64-w64-mingw32- --enable-cross-compile \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-cflags="-I$DEP_PREFIX_zlib/include" \
    --extra-ldflags="-L$DEP_PREFIX_zlib/lib" \
    --enable-shared --disable-static --disable-programs --disable-doc \
    --disable-debug --disable-autodetect --enable-w32threads \
    --enable-gpl --enable-zlib --enable-libopenh264 --enable-libx264 \
    --enable-mediafoundation --enable-libmfx \
    --disable-everything \
    --enable-encoder=libopenh264,libx264,h264_qsv,h264_mf,aac,png,rawvideo,pcm_s16le \
    --enable-decoder=h264,aac,png,rawvideo,pcm_s16le,pcm_f32le \
    --enable-parser=h264,aac \
    --enable-demuxer=mov,wav,rawvideo,image2,png_pipe \
    --enable-muxer=mp4,mov,wav \
    --enable-protocol=file \
    --enable-bsf=h264_mp4toannexb,aac_adtstoasc \
    --enable-filter=aresample,amix,aformat,abuffer,abuffersink,anull,volume,buffer,buffersink,format,scale,overlay,movie,null,anullsrc,asetnsamples,aevalsrc,sine,testsrc,color \
    --enable-swresample --enable-swscale --enable-avfilter \
    --enable-dxva2 --enable-d3d11va
  make -j"$JOBS"
  make install
}
