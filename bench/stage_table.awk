# One row of bench/stage_profile.sh from `perf script -F ip,sym,dso` of a
# recording with call chains: one sample a paragraph, innermost frame first.
#   -v scene=NAME -v cpu=PROCESS_CPU_SECONDS -v frames=FRAMES_CAPTURED
#   -v xcpu=XSERVER_CPU_SECONDS -v rest_file=FILE (gets the largest "rest")
# A sample belongs to the innermost frame that is not in the kernel, the C
# and C++ runtimes or libavutil: a library of a stage, or the program's own
# code (its capturer classes count as capture, the rest as rest).

BEGIN { RS = ""; FS = "\n" }

function stage(sym, dso) {
  if (dso ~ /libX11|libXext|libxcb|libXfixes|libXdamage|libXrandr|libXrender|libXcursor/) return "capture"
  if (dso ~ /libswscale|libyuv/) return "conversion"
  if (dso ~ /libx264|libopenh264|libavcodec/) return "encoding"
  if (dso ~ /kernel|\/libc\.|libc-|libstdc\+\+|libm\.|libgcc|ld-linux|libavutil|^\[unknown\]$/) return ""
  if (dso == "inlined") {  # an inlined frame: only the program's own names tell
    if (sym ~ /Capturer|XShm|XImage|CursorPainter|MonitorImage|X11Screen|X11Connection/) return "capture"
    if (sym ~ /SwsHelper|libyuv::/) return "conversion"
    return ""
  }
  if (sym ~ /Capturer::|XShm|XImage|CursorPainter|MonitorImage|X11Screen|X11Connection/) return "capture"
  if (sym ~ /SwsHelper|libyuv::/) return "conversion"
  return "rest"
}

{
  ++samples
  found = ""
  for (i = 1; i <= NF && found == ""; ++i) {
    line = $i
    sub(/^[ \t]*[0-9a-f]+ /, "", line)
    dso = line; sub(/.* \(/, "", dso); sub(/\)$/, "", dso)
    sym = line; sub(/ \([^(]*\)$/, "", sym); sub(/\+0x[0-9a-f]+$/, "", sym)
    found = stage(sym, dso)
    if (found == "rest") { n = split(dso, parts, "/"); where = parts[n] ": " sym }
  }
  if (found == "") { found = "rest"; where = "(kernel, C runtime or dynamic linker only)" }
  count[found]++
  if (found == "rest") restBy[where]++
}

END {
  perFrame = frames > 0 ? 1000 * cpu / frames : 0
  share = samples > 0 ? perFrame / samples : 0
  printf "%-8s %7d %8d %8.2f %10.2f %8.2f %8.2f %8.2f %8.2f\n", scene, frames, samples,
         count["capture"] * share, count["conversion"] * share, count["encoding"] * share,
         count["rest"] * share, perFrame, (frames > 0 ? 1000 * xcpu / frames : 0)
  shown = 0
  while (shown < 4) {
    best = ""
    for (k in restBy) if (best == "" || restBy[k] > restBy[best]) best = k
    if (best == "") break
    printf "  %-8s %6.2f  %s\n", scene, restBy[best] * share, substr(best, 1, 90) >>rest_file
    delete restBy[best]
    ++shown
  }
}
