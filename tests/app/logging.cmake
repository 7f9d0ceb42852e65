# Log set-up, crash files, machine information and the FFmpeg loader.

if(WIN32)
  # Crashes on request after installing the crash handler, with its symbol
  # map beside it as quillon.exe has. Not installed.
  add_executable(crashprobe_win ${CMAKE_CURRENT_LIST_DIR}/crashprobe_win.cpp)
  target_link_libraries(crashprobe_win PRIVATE quillon_app)
  # Its code lies above 4 GiB, as a 64-bit program's does on Windows (where
  # the system also moves it higher): the crash address needs all 64 bits.
  target_link_options(crashprobe_win PRIVATE -Wl,--image-base,0x140000000)
  quillon_add_symbol_map(crashprobe_win)

  # Finds the probe beside itself in bin/; its own map serves the map test.
  quillon_add_test(test_crashhandler_win SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_crashhandler_win.cpp
                   LIBS quillon_app TIMEOUT 900)
  add_dependencies(test_crashhandler_win crashprobe_win)
  quillon_add_symbol_map(test_crashhandler_win)
  return()
endif()

# Crashes on request after installing the crash handler; its symbols are
# exported so that the stack file can name its functions. Not installed.
add_executable(crashprobe ${CMAKE_CURRENT_LIST_DIR}/crashprobe.cpp)
target_link_libraries(crashprobe PRIVATE quillon_app)
set_target_properties(crashprobe PROPERTIES ENABLE_EXPORTS ON)

quillon_add_test(test_crashhandler SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_crashhandler.cpp
                 LIBS quillon_app TIMEOUT 120)
add_dependencies(test_crashhandler crashprobe)
target_compile_definitions(test_crashhandler PRIVATE QUILLON_CRASHPROBE="$<TARGET_FILE:crashprobe>")

quillon_add_test(test_machineinfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_machineinfo.cpp
                 LIBS quillon_app TIMEOUT 60)
# The resolution comes from the real X screen.
set_tests_properties(test_machineinfo PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb" RESOURCE_LOCK xdisplay)

# Compares the loader's versions with every FFmpeg library's own.
quillon_add_test(test_dynamicloader SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dynamicloader.cpp
                 LIBS quillon_app PkgConfig::SWSCALE PkgConfig::SWRESAMPLE PkgConfig::AVDEVICE TIMEOUT 60)
quillon_mark_unit(test_crashhandler test_dynamicloader)
