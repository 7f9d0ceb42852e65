# The recording as the user interface sees it: the sound meters' figures.
quillon_add_test(test_soundlevel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_soundlevel.cpp
  LIBS quillon_app
  TIMEOUT 30)
quillon_mark_unit(test_soundlevel)
