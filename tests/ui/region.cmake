# The region picker and the recording outline, on the test desktop.
quillon_add_widget_test(test_region SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region.cpp)
