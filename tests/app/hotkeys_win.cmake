# Global hot keys under Wine. hotkeyholder is the other program that holds
# a combination; it lands beside the test in bin/.
add_executable(hotkeyholder ${CMAKE_CURRENT_LIST_DIR}/hotkeyholder_win.cpp)
quillon_add_test(test_globalhotkey_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_globalhotkey_win.cpp
  LIBS quillon_app
  TIMEOUT 180)
add_dependencies(test_globalhotkey_win hotkeyholder)
# Key presses are typed on the test desktop's X display.
set_tests_properties(test_globalhotkey_win PROPERTIES RESOURCE_LOCK xdisplay)
