# Settings dialog tests: the dialog on the test desktop with a main window
# that holds the global hot keys; screenshots of every page.
add_executable(test_settingsdialog
  ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messagecatcher.h
  ${CMAKE_CURRENT_LIST_DIR}/referencepicture.h
  ${CMAKE_CURRENT_LIST_DIR}/test_settingsdialog.cpp
)
set_target_properties(test_settingsdialog PROPERTIES AUTOMOC ON)
target_link_libraries(test_settingsdialog PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_settingsdialog PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_settingsdialog PRIVATE
  QUILLON_UI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
add_test(NAME test_settingsdialog COMMAND test_settingsdialog)
set_tests_properties(test_settingsdialog PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb"
  RESOURCE_LOCK xdisplay
  TIMEOUT 180
)
