# Log set-up and crash files, the machine-information block.
target_sources(quillon_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crashhandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machineinfo.cpp
)
if(WIN32)
  target_sources(quillon_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/crashhandler_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crashstackwalk_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machineinfo_win.cpp
  )
else()
  target_sources(quillon_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/crashhandler_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machineinfo_linux.cpp
  )
  target_link_libraries(quillon_app PRIVATE PkgConfig::LIBPCI PkgConfig::X11LIBS ${CMAKE_DL_LIBS})
endif()
