# Session events and the sleep inhibitor on Windows: the tests send the
# system's messages to the watcher's window themselves and read the screen
# saver's setting back.
quillon_add_test(test_sessionwatcher_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sessionwatcher_win.cpp
  LIBS quillon_app wtsapi32
  TIMEOUT 120)
quillon_add_test(test_sleepinhibitor_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sleepinhibitor_win.cpp
  LIBS quillon_app
  TIMEOUT 120)
# Ends the session for one program's window or for all of them
# (test_windows_record uses it on quillon-record.exe, test_windows_gui on
# quillon.exe); lands in bin/ beside the programs.
add_executable(endsession ${CMAKE_CURRENT_LIST_DIR}/endsession_win.cpp)
target_link_options(endsession PRIVATE -municode)
quillon_add_test(test_shutdownblock_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shutdownblock_win.cpp
  LIBS quillon_app
  TIMEOUT 60)
# Keeping the full-screen recording bar out of the capture.
quillon_add_test(test_captureexclusion_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_captureexclusion_win.cpp
  LIBS quillon_app
  TIMEOUT 60)
