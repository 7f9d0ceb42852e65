# The recording as the user interface sees it: the sound meters' figures.
quillon_add_test(test_soundlevel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_soundlevel.cpp
  LIBS quillon_app
  TIMEOUT 30)
quillon_mark_unit(test_soundlevel)

# The meters' level streams on the test desktop's sound server.
quillon_add_test(test_soundlevelmonitor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_soundlevelmonitor.cpp ${CMAKE_CURRENT_LIST_DIR}/microphonefeed.h
          ${CMAKE_CURRENT_LIST_DIR}/microphonefeed_linux.cpp
  LIBS quillon_app quillon_pulsetestsupport
  TIMEOUT 60)
set_tests_properties(test_soundlevelmonitor PROPERTIES RESOURCE_LOCK pulseaudio)
# The same against PipeWire's pulse server (the Wayland test desktop).
quillon_add_pipewire_pulse_test(test_soundlevelmonitor_pipewire test_soundlevelmonitor TIMEOUT 60)
