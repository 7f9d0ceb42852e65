# The table of bench/compare_ffmpeg.sh, from its results.tsv lines:
#   scene tool run cpu_s rss_kb frames lost dup duration_s xserver_cpu_s left_out
# with -v secs=RECORDING_SECONDS -v fps=FPS. Sums and maxima are over the
# runs of a scene and tool; per-run figures are shown separated by "/".
# Frames left out (nothing changed in them) show as "+N" after the frames
# in the file, and count for the frame target.

function join(old, value) { return old == "" ? value : old "/" value }
function fail(what) { failures = failures " " what }

{
  key = $1 SUBSEP $2
  if (!($1 in seen)) { seen[$1] = 1; order[++scenes] = $1 }
  cpu[key] += $4
  if ($5 > rss[key]) rss[key] = $5
  frames[key] = join(frames[key], $11 > 0 ? $6 "+" $11 : $6)
  lost[key] = join(lost[key], $7)
  lostSum[key] += $7
  dup[key] = join(dup[key], $8)
  duration[key] = join(duration[key], sprintf("%.2f", $9))
  off = $9 - secs; if (off < 0) off = -off
  if (off > worstOff[key]) worstOff[key] = off
  if (!(key in fewest) || $6 + $11 < fewest[key]) fewest[key] = $6 + $11
  xcpu[key] += $10
}

END {
  maxRatio["video"] = 0.9; maxRatio["desktop"] = 0.5; maxRatio["still"] = 0.25
  printf "quillon-record's targets: CPU ratio <= 0.9 (video), 0.5 (desktop), 0.25 (still); video frames >= 99.5%%\n"
  printf "of %d; every duration within 0.2 s of %d s; peak RSS <= 0.5 of ffmpeg's; no frame lost\n", secs * fps, secs
  printf "%-8s %-8s %7s %6s %8s %-15s %-7s %-7s %-13s %7s\n", "scene", "tool", "CPU s", "ratio",
         "RSS MiB", "frames", "lost", "dup", "duration s", "Xvfb s"
  for (i = 1; i <= scenes; ++i) {
    s = order[i]; q = s SUBSEP "quillon"; f = s SUBSEP "ffmpeg"
    ratio = cpu[f] > 0 ? cpu[q] / cpu[f] : 0
    printf "%-8s %-8s %7.2f %6.2f %8.1f %-15s %-7s %-7s %-13s %7.2f\n", s, "quillon", cpu[q], ratio,
           rss[q] / 1024, frames[q], lost[q], "-", duration[q], xcpu[q]
    printf "%-8s %-8s %7.2f %6s %8.1f %-15s %-7s %-7s %-13s %7.2f\n", s, "ffmpeg", cpu[f], "1",
           rss[f] / 1024, frames[f], lost[f], dup[f], duration[f], xcpu[f]
    failures = ""
    if (s in maxRatio && ratio > maxRatio[s]) fail(sprintf("CPU ratio %.2f > %.2f", ratio, maxRatio[s]))
    if (s == "video" && fewest[q] < 0.995 * secs * fps)
      fail(sprintf("frames %d < 99.5%% of %d", fewest[q], secs * fps))
    if (worstOff[q] > 0.2) fail(sprintf("a duration %.2f s off", worstOff[q]))
    if (rss[f] > 0 && rss[q] > 0.5 * rss[f]) fail(sprintf("RSS ratio %.2f > 0.5", rss[q] / rss[f]))
    if (lostSum[q] > 0) fail(sprintf("%d frames lost", lostSum[q]))
    printf "%-8s targets %s\n", s, failures == "" ? "met" : "NOT met:" failures
  }
}
