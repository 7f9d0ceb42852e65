# Screen chooser tests: they lay out two monitors on the test desktop with
# xrandr, so they share the display lock with the other widget tests.
quillon_add_widget_test(test_chooser SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_chooser.cpp)
