# The main window against the test desktop: X display with a tray, the
# PulseAudio server, the session bus. Some cases mount a small tmpfs as the
# save folder (root only; skipped otherwise).
quillon_add_widget_test(test_mainwindow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow.cpp
  LIBS Qt5::DBus PkgConfig::X11LIBS
  TIMEOUT 300
  LOCKS sessionbus pulseaudio)

# The recording's state in the tray and on the record page, the tray's
# menu and click, and the countdown before a start (screen and file).
quillon_add_widget_test(test_recordingstate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordingstate.cpp
  TIMEOUT 120
  LOCKS sessionbus)

# The list page of the main window.
quillon_add_widget_test(test_listpage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_listpage.cpp ${CMAKE_CURRENT_LIST_DIR}/urlrecorder.h
  TIMEOUT 180
  LOCKS sessionbus)

# The installed program end to end: hot key, SIGTERM, finished file; the
# save folder chosen in the settings dialog (a step of test_settingsdialog).
quillon_add_test(test_quillonapp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quillonapp.cpp
  LIBS Qt5::Core
  TIMEOUT 120)
target_compile_definitions(test_quillonapp PRIVATE QUILLON_PATH="$<TARGET_FILE:quillon>"
  QUILLON_SETTINGS_DIALOG_TEST="$<TARGET_FILE:test_settingsdialog>")
add_dependencies(test_quillonapp quillon test_settingsdialog)
set_tests_properties(test_quillonapp PROPERTIES RESOURCE_LOCK "xdisplay;sessionbus;quillon-instance")

# The main window on a display without a system tray: the program starts an
# X server of its own (Xvfb), so it neither needs nor touches the test
# desktop's display.
add_executable(test_mainwindow_notray ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_notray.cpp)
set_target_properties(test_mainwindow_notray PROPERTIES AUTOMOC ON)
target_link_libraries(test_mainwindow_notray PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_mainwindow_notray PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_mainwindow_notray COMMAND test_mainwindow_notray)
set_tests_properties(test_mainwindow_notray PROPERTIES TIMEOUT 120)
quillon_register_test(test_mainwindow_notray)

# Recordings that fail, and the list acting on each row's real file.
quillon_add_widget_test(test_recordingcontrol
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordingcontrol.cpp ${CMAKE_CURRENT_LIST_DIR}/urlrecorder.h
  TIMEOUT 180
  LOCKS sessionbus)
target_link_libraries(test_recordingcontrol PRIVATE quillon_fakeportal)

# The GUI thread stays free during a start, a stop and the loading of a
# save folder of 200 recordings; prints the longest stall measured.
quillon_add_widget_test(test_guistall
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_guistall.cpp
  TIMEOUT 180
  LOCKS sessionbus)

# The hot keys on a Wayland session, through a stand-in portal on a session
# bus the program starts for itself; the windows use the test desktop's X
# display.
add_executable(test_mainwindow_portalkeys ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_portalkeys.cpp)
target_link_libraries(test_mainwindow_portalkeys PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test Qt5::DBus PkgConfig::GLOG PkgConfig::X11LIBS)
target_include_directories(test_mainwindow_portalkeys PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_mainwindow_portalkeys COMMAND test_mainwindow_portalkeys)
set_tests_properties(test_mainwindow_portalkeys PROPERTIES TIMEOUT 120 RESOURCE_LOCK xdisplay)
quillon_register_test(test_mainwindow_portalkeys)

# The main window's message boxes on the screen, answered by the pointer:
# low disk, a failed write, the window in the tray or brought up meanwhile.
quillon_add_widget_test(test_messageboxes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_messageboxes.cpp ${CMAKE_CURRENT_LIST_DIR}/boxonscreen.h
  TIMEOUT 120
  LOCKS sessionbus)

# The same message-box tests on an X display of the program's own with a
# window manager (openbox), which really minimises and stacks windows.
add_executable(test_messageboxes_wm ${CMAKE_CURRENT_LIST_DIR}/test_messageboxes_wm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_messageboxes.cpp ${CMAKE_CURRENT_LIST_DIR}/boxonscreen.h)
set_target_properties(test_messageboxes_wm PROPERTIES AUTOMOC ON)
target_link_libraries(test_messageboxes_wm PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_messageboxes_wm PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_messageboxes_wm COMMAND test_messageboxes_wm)
set_tests_properties(test_messageboxes_wm PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RESOURCE_LOCK sessionbus)
quillon_register_test(test_messageboxes_wm)

# Where the combo boxes' lists open, on the same display of the program's own
# with openbox (test_messageboxes_wm.cpp's main brings it up).
add_executable(test_combopopups_wm ${CMAKE_CURRENT_LIST_DIR}/test_messageboxes_wm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_combopopups.cpp)
set_target_properties(test_combopopups_wm PROPERTIES AUTOMOC ON)
target_link_libraries(test_combopopups_wm PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG PkgConfig::X11LIBS)
target_include_directories(test_combopopups_wm PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_combopopups_wm COMMAND test_combopopups_wm)
set_tests_properties(test_combopopups_wm PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 RESOURCE_LOCK sessionbus)
quillon_register_test(test_combopopups_wm)
add_test(NAME test_combopopups_xfwm4 COMMAND test_combopopups_wm)
set_tests_properties(test_combopopups_xfwm4 PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 RESOURCE_LOCK sessionbus
  ENVIRONMENT QUILLON_TEST_WM=xfwm4)
quillon_register_test(test_combopopups_xfwm4)

# The record page's sound meters: tones into the test desktop's virtual
# microphone, the level streams in the server's list, a recording beside
# them.
quillon_add_widget_test(test_soundmeters
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_soundmeters.cpp
  LIBS quillon_pulsetestsupport
  TIMEOUT 120
  LOCKS sessionbus pulseaudio)
