# Global hot keys: the portable part and, on X11, key grabs on the
# application's own connection (QX11Info) with keycodes from xcb-keysyms;
# on Wayland sessions the desktop portal's global shortcuts (QtDBus).
target_sources(quillon_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/globalhotkey.h
  ${CMAKE_CURRENT_LIST_DIR}/globalhotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portalshortcuts.h
)
if(WIN32)
  target_sources(quillon_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/globalhotkey_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portalshortcuts_win.cpp)
elseif(UNIX AND NOT APPLE)
  find_package(Qt5 REQUIRED COMPONENTS X11Extras)
  pkg_check_modules(HOTKEY_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-keysyms)
  # The static library hands its link libraries on to programs in other
  # folders, so the imported targets must be visible there.
  set_target_properties(Qt5::X11Extras PROPERTIES IMPORTED_GLOBAL TRUE)
  find_package(Qt5 REQUIRED COMPONENTS DBus)
  set_target_properties(Qt5::DBus PROPERTIES IMPORTED_GLOBAL TRUE)
  target_sources(quillon_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/globalhotkey_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portalshortcuts_linux.cpp)
  target_link_libraries(quillon_app PRIVATE Qt5::X11Extras PkgConfig::HOTKEY_XCB Qt5::DBus PkgConfig::X11LIBS)
endif()
