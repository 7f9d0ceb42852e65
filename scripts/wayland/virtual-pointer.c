// Gives the headless Wayland test desktop a pointer: a virtual pointer
// device (wlr-virtual-pointer-unstable-v1) that lives as long as this
// program stays connected. Without a pointer device sway draws no cursor,
// so screen casts could never show one. Move it with
// `swaymsg seat - cursor set X Y`; this program only sets where it starts.
//
//   virtual-pointer X Y      (output coordinates of the 1920x1080 output)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

// The two interfaces of the protocol, as wayland-scanner would write them
// (no events; only the requests used here need their argument types).
extern const struct wl_interface zwlr_virtual_pointer_v1_interface;
static const struct wl_interface* kNoTypes[5];
static const struct wl_interface* kCreateTypes[] = {&wl_seat_interface,
                                                     &zwlr_virtual_pointer_v1_interface};
static const struct wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", kNoTypes},
};
const struct wl_interface zwlr_virtual_pointer_manager_v1_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, NULL};
static const struct wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},          {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},          {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},              {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes},        {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const struct wl_interface zwlr_virtual_pointer_v1_interface = {
    "zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, NULL};
enum { kMotionAbsolute = 1, kFrame = 4 };

struct globals {
  struct wl_seat* seat;
  struct wl_proxy* manager;
};

static void OnGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
  (void)version;
  struct globals* g = data;
  if (strcmp(interface, "wl_seat") == 0 && g->seat == NULL) {
    g->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    g->manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void OnGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

int main(int argc, char** argv) {
  const uint32_t x = argc > 2 ? (uint32_t)atoi(argv[1]) : 0, y = argc > 2 ? (uint32_t)atoi(argv[2]) : 0;
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "virtual-pointer: cannot connect to the Wayland display\n");
    return 1;
  }
  struct globals g = {0};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &g);
  wl_display_roundtrip(display);
  if (g.manager == NULL) {
    fprintf(stderr, "virtual-pointer: the compositor has no virtual pointers\n");
    return 1;
  }
  struct wl_proxy* pointer = wl_proxy_marshal_constructor(
      g.manager, 0, &zwlr_virtual_pointer_v1_interface, g.seat, NULL);
  wl_proxy_marshal(pointer, kMotionAbsolute, 0u, x, y, 1920u, 1080u);
  wl_proxy_marshal(pointer, kFrame);
  wl_display_roundtrip(display);
  printf("virtual-pointer: ready\n");
  fflush(stdout);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
