# Session events and the sleep inhibitor against the test desktop's session
# bus. Both tests own D-Bus names or send screen-saver signals there.
quillon_add_test(test_sessionwatcher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sessionwatcher.cpp
  LIBS quillon_app Qt5::DBus Qt5::Test
  TIMEOUT 120)
quillon_add_test(test_sleepinhibitor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sleepinhibitor.cpp
  LIBS quillon_app Qt5::DBus Qt5::Test
  TIMEOUT 120)
set_target_properties(test_sleepinhibitor PROPERTIES AUTOMOC ON)
set_tests_properties(test_sessionwatcher test_sleepinhibitor PROPERTIES RESOURCE_LOCK sessionbus)
