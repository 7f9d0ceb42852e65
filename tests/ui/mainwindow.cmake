# The main window against the test desktop: X display with a tray, the
# PulseAudio server, the session bus. Some cases mount a small tmpfs as the
# save folder (root only; skipped otherwise).
find_package(Qt5 REQUIRED COMPONENTS DBus)
quillon_add_widget_test(test_mainwindow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow.cpp
  LIBS Qt5::DBus PkgConfig::X11LIBS
  TIMEOUT 300
  LOCKS sessionbus)

# The list page of the main window.
quillon_add_widget_test(test_listpage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_listpage.cpp
  TIMEOUT 180
  LOCKS sessionbus)

# The installed program end to end: hot key, SIGTERM, finished file.
quillon_add_test(test_quillonapp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quillonapp.cpp
  LIBS Qt5::Core
  TIMEOUT 120)
target_compile_definitions(test_quillonapp PRIVATE QUILLON_PATH="$<TARGET_FILE:quillon>")
add_dependencies(test_quillonapp quillon)
set_tests_properties(test_quillonapp PROPERTIES RESOURCE_LOCK "xdisplay;sessionbus")

# Recordings that fail, and the list acting on each row's real file.
quillon_add_widget_test(test_recordingcontrol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordingcontrol.cpp
  TIMEOUT 180
  LOCKS sessionbus)

# The GUI thread stays free during a start, a stop and the loading of a
# save folder of 200 recordings; prints the longest stall measured.
quillon_add_widget_test(test_guistall
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_guistall.cpp
  TIMEOUT 180
  LOCKS sessionbus)
