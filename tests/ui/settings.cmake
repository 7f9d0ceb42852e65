# Settings dialog tests: the dialog on the test desktop with a main window
# that holds the global hot keys; screenshots of every page.
quillon_add_widget_test(test_settingsdialog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settingsdialog.cpp
  TIMEOUT 180
  LOCKS sessionbus)
