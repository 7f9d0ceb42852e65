# The machine-information block on Windows, compared with DXGI linked
# directly and the screen of the test desktop.
quillon_add_test(test_machineinfo_win
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_machineinfo_win.cpp
  LIBS quillon_app dxgi
  TIMEOUT 60)
set_tests_properties(test_machineinfo_win PROPERTIES RESOURCE_LOCK xdisplay)
