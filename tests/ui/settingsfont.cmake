# The Windows program's watermark font choice (the system's font dialog),
# under Wine (scripts/run-windows-tests.sh). On Linux the settings dialog
# tests cover Qt's font dialog.
add_executable(test_settingsfont_win ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_settingsfont_win.cpp)
target_link_libraries(test_settingsfont_win PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_settingsfont_win PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_settingsfont_win COMMAND test_settingsfont_win)
set_tests_properties(test_settingsfont_win PROPERTIES RESOURCE_LOCK wine-registry TIMEOUT 120)
quillon_register_test(test_settingsfont_win)
