# The table of bench/compare_ffmpeg.sh, from its results.tsv lines:
#   scene tool run cpu_s rss_kb frames lost dup duration_s xserver_cpu_s left_out steady_cpu_per_s
# with -v secs=RECORDING_SECONDS -v fps=FPS. Tools: quillon, ssr
# (SimpleScreenRecorder), ffmpeg. Sums and maxima are over the runs of a
# scene and tool; per-run figures are shown separated by "/". The ratios
# are quillon-record's CPU against SimpleScreenRecorder's and ffmpeg's
# ("spread": the lowest and highest ratio of the runs paired in the order
# they ran, and the median of those ratios). Frames left out (nothing changed in them, the variable rate)
# show as "+N" after the frames in the file, and count for the frame target.
# The recorders do not record equally long in a run (SimpleScreenRecorder
# starts its recording on its own clock and holds 1 to 2 s less video than
# the others), so CPU is also given per second of the video in the file
# (the process's CPU over the video stream's duration) and per second
# while recording (the recorder's CPU rate sampled from a few seconds
# after its recording began to 1 s before its end: start-up and the end
# of the file left out); the targets are judged on both.

function join(old, value) { return old == "" ? value : old "/" value }
function fail(what) { failures = failures " " what }
function ratio(a, b) { return b > 0 ? a / b : 0 }
# The lowest and highest of run-by-run ratios of quillon against TOOL, and
# their median.
function spread(s, tool, of) { return spreadOf(runcpu, s, tool, of) }
function spreadOf(figure, s, tool, of,    r, n, i, j, v, sorted, median) {
  n = 0
  for (r = 1; r <= runs; ++r) {
    if (!((s, of, r) in figure) || !((s, tool, r) in figure) || figure[s, tool, r] <= 0) continue
    v = figure[s, of, r] / figure[s, tool, r]
    for (i = n; i > 0 && sorted[i] > v; --i) sorted[i + 1] = sorted[i]
    sorted[i + 1] = v
    ++n
  }
  if (n == 0) return "-"
  j = int((n + 1) / 2)
  median = n % 2 ? sorted[j] : (sorted[j] + sorted[j + 1]) / 2
  return sprintf("%.2f-%.2f, median %.2f", sorted[1], sorted[n], median)
}

{
  key = $1 SUBSEP $2
  if (!($1 in seen)) { seen[$1] = 1; order[++scenes] = $1 }
  if (!($2 in seenTool)) { seenTool[$2] = 1 }
  if ($3 > runs) runs = $3
  runcpu[$1, $2, $3] = $4
  cpu[key] += $4
  if ($5 > rss[key]) rss[key] = $5
  frames[key] = join(frames[key], $11 > 0 ? $6 "+" $11 : $6)
  lost[key] = join(lost[key], $7)
  if ($7 != "-") lostSum[key] += $7
  dup[key] = join(dup[key], $8)
  duration[key] = join(duration[key], sprintf("%.2f", $9))
  off = $9 - secs; if (off < 0) off = -off
  if (off > worstOff[key]) worstOff[key] = off
  if (!(key in fewest) || $6 + $11 < fewest[key]) fewest[key] = $6 + $11
  xcpu[key] += $10
  seconds[key] += $9
  runPerVideo[$1, $2, $3] = $9 > 0 ? $4 / $9 : 0
  runSteady[$1, $2, $3] = $12
  steady[key] += $12; steadyRuns[key]++
}
function perVideo(k) { return seconds[k] > 0 ? cpu[k] / seconds[k] : 0 }
function steadyRate(k) { return steadyRuns[k] > 0 ? steady[k] / steadyRuns[k] : 0 }
# "R (lo-hi)" of quillon's figure against SimpleScreenRecorder's, or "-".
function againstSsr(s, tool, mine, theirs, figure) {
  return (s SUBSEP "ssr") in cpu ? sprintf("%.2f (%s)", ratio(mine, theirs), spreadOf(figure, s, "ssr", tool)) : "-"
}

END {
  maxRatio["video"] = 0.95; maxRatio["desktop"] = 0.6; maxRatio["still"] = 0.3
  printf "quillon-record's targets: CPU <= 0.95 (video), 0.6 (desktop), 0.3 (still) of SimpleScreenRecorder's\n"
  printf "(per second of video and per second while recording);\n"
  printf "video frames >= 99.5%% of %d; every duration within 0.2 s of %d s; no frame lost\n", secs * fps, secs
  printf "%-8s %-8s %7s %-16s %-16s %8s %-15s %-7s %-7s %-13s %7s\n", "scene", "tool", "CPU s", "ratio to ssr",
         "ratio to ffmpeg", "RSS MiB", "frames", "lost", "dup", "duration s", "Xvfb s"
  ntools = split("quillon qffmpeg ssr ffmpeg", tools, " ")
  for (i = 1; i <= scenes; ++i) {
    s = order[i]; q = s SUBSEP "quillon"
    for (t = 1; t <= ntools; ++t) {
      k = s SUBSEP tools[t]
      if (!(k in cpu)) continue
      if (tools[t] == "quillon" || tools[t] == "qffmpeg") {
        toSsr = (s SUBSEP "ssr") in cpu ? sprintf("%.2f (%s)", ratio(cpu[k], cpu[s, "ssr"]), spread(s, "ssr", tools[t])) : "-"
        toFfmpeg = (s SUBSEP "ffmpeg") in cpu ? sprintf("%.2f (%s)", ratio(cpu[k], cpu[s, "ffmpeg"]), spread(s, "ffmpeg", tools[t])) : "-"
      } else {
        toSsr = tools[t] == "ssr" ? "1" : "-"; toFfmpeg = tools[t] == "ffmpeg" ? "1" : "-"
      }
      printf "%-8s %-8s %7.2f %-16s %-16s %8.1f %-15s %-7s %-7s %-13s %7.2f\n", s, tools[t], cpu[k], toSsr, toFfmpeg,
             rss[k] / 1024, frames[k], lost[k], dup[k], duration[k], xcpu[k]
    }
    for (t = 1; t <= ntools; ++t) {
      k = s SUBSEP tools[t]
      if (!(k in cpu)) continue
      mine = tools[t] == "quillon" || tools[t] == "qffmpeg"
      printf "%-8s %-8s CPU s per video s %.3f, ratio to ssr %s; while recording CPU s/s %.3f, ratio to ssr %s\n", s,
             tools[t], perVideo(k), mine ? againstSsr(s, tools[t], perVideo(k), perVideo(s SUBSEP "ssr"), runPerVideo) : "-",
             steadyRate(k), mine ? againstSsr(s, tools[t], steadyRate(k), steadyRate(s SUBSEP "ssr"), runSteady) : "-"
    }
    if (!(q in cpu)) continue
    if ((s SUBSEP "qffmpeg") in cpu)
      printf "%-8s the unchanged-block hint: quillon-record's CPU %.2f (%s) of its CPU through FFmpeg's libx264\n", s,
             ratio(cpu[q], cpu[s, "qffmpeg"]), spread(s, "qffmpeg", "quillon")
    failures = ""
    if (!((s SUBSEP "ssr") in cpu)) fail("(CPU not judged: no SimpleScreenRecorder runs)")
    else if (s in maxRatio) {
      if (ratio(perVideo(q), perVideo(s SUBSEP "ssr")) > maxRatio[s])
        fail(sprintf("CPU per video s ratio %.2f > %.2f", ratio(perVideo(q), perVideo(s SUBSEP "ssr")), maxRatio[s]))
      if (ratio(steadyRate(q), steadyRate(s SUBSEP "ssr")) > maxRatio[s])
        fail(sprintf("CPU while recording ratio %.2f > %.2f", ratio(steadyRate(q), steadyRate(s SUBSEP "ssr")), maxRatio[s]))
    }
    if (s == "video" && fewest[q] < 0.995 * secs * fps)
      fail(sprintf("frames %d < 99.5%% of %d", fewest[q], secs * fps))
    if (worstOff[q] > 0.2) fail(sprintf("a duration %.2f s off", worstOff[q]))
    if (lostSum[q] > 0) fail(sprintf("%d frames lost", lostSum[q]))
    printf "%-8s targets %s\n", s, failures == "" ? "met" : "NOT met:" failures
  }
}
