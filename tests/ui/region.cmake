# The region picker and the recording outline, on the test desktop.
add_executable(test_region
  ${CMAKE_CURRENT_LIST_DIR}/uitestmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_region.cpp
)
target_link_libraries(test_region PRIVATE GTest::GTest quillon_ui Qt5::Test PkgConfig::GLOG)
target_include_directories(test_region PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_test(NAME test_region COMMAND test_region)
set_tests_properties(test_region PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb"
  RESOURCE_LOCK xdisplay
  TIMEOUT 120
)
target_compile_definitions(test_region PRIVATE
  QUILLON_UI_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
