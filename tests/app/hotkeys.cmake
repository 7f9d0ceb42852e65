quillon_add_test(test_globalhotkey
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_globalhotkey.cpp
  LIBS quillon_app Qt5::Test Qt5::X11Extras PkgConfig::XCB PkgConfig::X11LIBS
  TIMEOUT 120)
# xdotool types on the test desktop (:99) and the lock modifiers are
# changed there, so no other test may use the display meanwhile.
set_tests_properties(test_globalhotkey PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK xdisplay)
# The hot keys through the desktop portal's global shortcuts, against a
# stand-in portal on a private dbus-daemon the test starts: no display and
# no shared bus are used.
quillon_add_test(test_portalshortcuts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_portalshortcuts.cpp
  LIBS quillon_app Qt5::DBus Qt5::Test
  TIMEOUT 120)
quillon_mark_unit(test_portalshortcuts)
