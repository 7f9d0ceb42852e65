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
  target_sources(quillon_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/globalhotkey_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portalshortcuts_linux.cpp)
  target_link_libraries(quillon_app PRIVATE Qt5::X11Extras PkgConfig::XCB Qt5::DBus PkgConfig::X11LIBS)
endif()
