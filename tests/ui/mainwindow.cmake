# The main window against the test desktop: X display with a tray, the
# PulseAudio server, the session bus. Some cases mount a small tmpfs as the
# save folder (root only; skipped otherwise).
find_package(Qt5 REQUIRED COMPONENTS DBus)
add_executable(test_mainwindow
  ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messagecatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/referencepicture.h
  ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow.cpp
)
target_link_libraries(test_mainwindow PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test Qt5::DBus PkgConfig::GLOG PkgConfig::X11LIBS)
target_include_directories(test_mainwindow PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_mainwindow PRIVATE
  QUILLON_UI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
add_test(NAME test_mainwindow COMMAND test_mainwindow)
set_tests_properties(test_mainwindow PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb"
  RESOURCE_LOCK "xdisplay;sessionbus"
  TIMEOUT 300
)

# The installed program end to end: hot key, SIGTERM, finished file.
quillon_add_test(test_quillonapp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quillonapp.cpp
  LIBS Qt5::Core
  TIMEOUT 120)
target_compile_definitions(test_quillonapp PRIVATE QUILLON_PATH="$<TARGET_FILE:quillon>")
add_dependencies(test_quillonapp quillon)
set_tests_properties(test_quillonapp PROPERTIES RESOURCE_LOCK "xdisplay;sessionbus")

# The list page of the main window.
add_executable(test_listpage
  ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_listpage.cpp
)
set_target_properties(test_listpage PROPERTIES AUTOMOC ON)
target_link_libraries(test_listpage PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_listpage PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_listpage PRIVATE
  QUILLON_UI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
add_test(NAME test_listpage COMMAND test_listpage)
set_tests_properties(test_listpage PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb"
  RESOURCE_LOCK "xdisplay;sessionbus"
  TIMEOUT 180
)
