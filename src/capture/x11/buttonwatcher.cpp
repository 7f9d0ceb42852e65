/*
 * Turns mouse button presses into PointerEffects::Press calls over an X connection of its own.
 * Open tries to select raw XInput 2 presses and records the outcome in xinputOpcode_; Poll reads
 * it to choose between draining the event queue and comparing button masks. Both ways get the
 * position from QueryPointer. Open begins with Close, so it can be called again after a loss.
 */
#include "capture/x11/buttonwatcher.h"

#include <glog/logging.h>
#include <X11/extensions/XInput2.h>

#include "capture/pointereffects.h"

bool ButtonWatcher::Open(const std::string& displayName) {
  Close();
  if (!connection_.Open(displayName)) {
    LOG(ERROR) << "no X connection for mouse buttons, clicks are not shown";
    return false;
  }
  Display* display = connection_.GetDisplay();
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &xinputOpcode_, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    LOG(INFO) << "the X server has no XInput 2, mouse buttons are polled once a frame";
    xinputOpcode_ = -1;
  } else {
    unsigned char bits[XIMaskLen(XI_RawButtonPress)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(display, connection_.GetRoot(), &mask, 1);
    // The selection request has no reply, so a refusal shows only after this sync; polling then
    // takes over.
    if (connection_.SyncAndTakeError() != 0) {
      LOG(ERROR) << "selecting raw button events failed, mouse buttons are polled once a frame";
      xinputOpcode_ = -1;
    }
  }
  int x = 0;
  int y = 0;
  // Buttons already held at opening become the starting state, so mask polling does not report
  // them as new presses.
  lastMask_ = 0;
  QueryPointer(&x, &y, &lastMask_);
  return true;
}

void ButtonWatcher::Close() {
  connection_.Close();
  xinputOpcode_ = -1;
  lastMask_ = 0;
}

void ButtonWatcher::Poll(PointerEffects* effects, int64_t now) {
  if (!IsOpen()) return;
  if (xinputOpcode_ >= 0) {
    PollRawEvents(effects, now);
  } else {
    PollButtonMask(effects, now);
  }
  if (connection_.IsLost()) {
    // Only the thread that met the loss may close the display.
    LOG(ERROR) << "X connection for mouse buttons lost, clicks are not shown";
    Close();
  }
}

void ButtonWatcher::PollRawEvents(PointerEffects* effects, int64_t now) {
  Display* display = connection_.GetDisplay();
  // Reads what the server sent without waiting for more.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // XGetEventData comes last because it allocates the event's data: on every path that skips
    // here there is nothing to free.
    if (cookie->type != GenericEvent || cookie->extension != xinputOpcode_ || !XGetEventData(display, cookie)) {
      continue;
    }
    if (cookie->evtype == XI_RawButtonPress) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      int x = 0;
      int y = 0;
      unsigned mask = 0;
      // A raw event names the physical button; the pointer map says which
      // button it stands for (a left-handed map swaps 1 and 3).
      unsigned char map[8] = {};
      const int mapped = XGetPointerMapping(display, map, 8);
      const int button = raw->detail >= 1 && raw->detail <= mapped ? map[raw->detail - 1] : raw->detail;
      if ((button == 1 || button == 3) && QueryPointer(&x, &y, &mask)) {
        effects->Press(button == 1 ? MouseButton::Left : MouseButton::Right, x, y, now);
      }
    }
    XFreeEventData(display, cookie);
  }
}

void ButtonWatcher::PollButtonMask(PointerEffects* effects, int64_t now) {
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  // A failed query keeps lastMask_, so the next poll still compares against the last state known.
  if (!QueryPointer(&x, &y, &mask)) return;
  // Only the change from up to down counts. With lastMask_ 0 and Button1Mask now set, one Left
  // press is sent; while the button stays down later polls send none.
  if ((mask & Button1Mask) != 0 && (lastMask_ & Button1Mask) == 0) effects->Press(MouseButton::Left, x, y, now);
  if ((mask & Button3Mask) != 0 && (lastMask_ & Button3Mask) == 0) effects->Press(MouseButton::Right, x, y, now);
  lastMask_ = mask;
}

bool ButtonWatcher::QueryPointer(int* x, int* y, unsigned* mask) {
  Display* display = connection_.GetDisplay();
  Window root = 0;
  Window child = 0;
  int windowX = 0;
  int windowY = 0;
  // XQueryPointer also returns False when the pointer is on another screen than this root; no
  // press is reported then.
  return XQueryPointer(display, connection_.GetRoot(), &root, &child, x, y, &windowX, &windowY, mask) != 0;
}
