# The region picker and the recording outline, on the test desktop.
quillon_add_widget_test(test_region
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region.cpp ${CMAKE_CURRENT_LIST_DIR}/test_lastregion.cpp
  LOCKS sessionbus)
target_link_libraries(test_region PRIVATE quillon_fakeportal)
# The same under display scaling (QT_SCALE_FACTOR=2): picker, outline and a
# region recording of the main window, in screen pixels.
quillon_add_widget_test(test_region_scaled
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_region_scaled.cpp
  TIMEOUT 180
  LOCKS sessionbus)
set_tests_properties(test_region_scaled PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=2")
# The recording bar beside a region, driving a recording of the main window.
quillon_add_widget_test(test_recordingbar SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordingbar.cpp TIMEOUT 120)
