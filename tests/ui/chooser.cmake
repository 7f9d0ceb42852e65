# Screen chooser tests: they lay out two monitors on the test desktop with
# xrandr, so they share the display lock with the other widget tests.
quillon_add_widget_test(test_chooser SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_chooser.cpp)

# Recording one window from the main window: the mode, the window chooser
# against an xterm, the recording of the chosen window; on a portal session
# (the fake portal, its stream on the Wayland test desktop's PipeWire) the
# portal's dialog chooses; on the real sway desktop the mode is absent.
quillon_add_widget_test(test_windowmode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_windowmode.cpp
  LIBS quillon_fakeportal
  TIMEOUT 120
  LOCKS sessionbus wayland-desktop)
