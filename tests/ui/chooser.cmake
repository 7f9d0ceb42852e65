# Screen chooser tests: they lay out two monitors on the test desktop with
# xrandr, so they share the display lock with the other widget tests.
add_executable(test_chooser
  ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_chooser.cpp
)
target_link_libraries(test_chooser PRIVATE GTest::GTest quillon_ui Qt5::Test PkgConfig::GLOG)
target_include_directories(test_chooser PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_chooser COMMAND test_chooser)
set_tests_properties(test_chooser PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb"
  RESOURCE_LOCK xdisplay
  TIMEOUT 120
)
target_compile_definitions(test_chooser PRIVATE
  QUILLON_UI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
