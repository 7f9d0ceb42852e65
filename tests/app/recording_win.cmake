# The meters' level streams through WASAPI under Wine, which reaches the
# test desktop's sound server through winepulse (microphone only: Wine has
# no loopback, so the system sound reports the floor).
quillon_add_test(test_soundlevelmonitor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_soundlevelmonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/microphonefeed.h
          ${CMAKE_CURRENT_LIST_DIR}/microphonefeed_win.cpp
  LIBS quillon_app quillon_wasapitestsupport
  TIMEOUT 120)
set_tests_properties(test_soundlevelmonitor PROPERTIES RESOURCE_LOCK "pulseaudio;wine-registry")
