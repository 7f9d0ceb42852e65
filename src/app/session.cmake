# Desktop session events (screen lock, shutdown or log-off) and the request
# to keep the screen saver off and the machine awake. On Linux both talk to
# the desktop and to logind over D-Bus.
target_sources(quillon_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sessionwatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/sessionwatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sleepinhibitor.h
  ${CMAKE_CURRENT_LIST_DIR}/shutdownblock.h
)
if(WIN32)
  target_sources(quillon_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sessionwatcher_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sleepinhibitor_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shutdownblock_win.cpp
  )
  target_link_libraries(quillon_app PRIVATE wtsapi32)
elseif(UNIX AND NOT APPLE)
  target_sources(quillon_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sessionwatcher_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sleepinhibitor_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shutdownblock_linux.cpp
  )
  target_link_libraries(quillon_app PRIVATE Qt5::DBus)
endif()
