quillon_add_test(test_singleinstance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_singleinstance.cpp
  LIBS quillon_app Qt5::Test
  TIMEOUT 120)
target_compile_definitions(test_singleinstance PRIVATE QUILLON_PATH="$<TARGET_FILE:quillon>")
add_dependencies(test_singleinstance quillon)
set_tests_properties(test_singleinstance PROPERTIES RESOURCE_LOCK "xdisplay;quillon-instance")
