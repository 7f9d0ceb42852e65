// What drawing the pointer's effects costs a frame: the highlight around
// the pointer and one click ring (a new press every 9 frames, so that a
// ring is always growing), into a 1920x1080 BGRA frame at 30 fps times.
//   build/bench/pointer_effects [--frames N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/pointereffects.h"

int main(int argc, char** argv) {
  int frames = 20000;
  if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) frames = std::atoi(argv[2]);
  if (frames <= 0) {
    std::fprintf(stderr, "usage: pointer_effects [--frames N]\n");
    return 2;
  }
  std::vector<uint8_t> frame(size_t(1920) * 1080 * 4, 0x40);
  const ScreenRect frameRect{0, 0, 1920, 1080};
  PointerEffects effects;
  effects.Configure(true, true);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    if (i % 9 == 0) effects.Press(i % 2 ? MouseButton::Right : MouseButton::Left, 900, 600, 0);
    const EffectsPlan plan = effects.Plan(frameRect, PointerSpot{true, 1000, 700}, int64_t(i) * 33333);
    PointerEffects::Paint(plan, frame.data(), 1920, 1080);
  }
  const double microseconds =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
  std::printf("highlight and one ring: %.1f us a frame, %.2f %% of a core at 30 fps\n", microseconds,
              microseconds * 30 / 1e4);
  return 0;
}
