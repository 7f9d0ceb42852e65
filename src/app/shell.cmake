target_sources(quillon_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/captureexclusion.h
  ${CMAKE_CURRENT_LIST_DIR}/desktoplauncher.h
  ${CMAKE_CURRENT_LIST_DIR}/fontchooser.h
  ${CMAKE_CURRENT_LIST_DIR}/instancelock.h
  ${CMAKE_CURRENT_LIST_DIR}/instancemessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instancemessage.h
  ${CMAKE_CURRENT_LIST_DIR}/launchoptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launchoptions.h
  ${CMAKE_CURRENT_LIST_DIR}/parentconsole.h
  ${CMAKE_CURRENT_LIST_DIR}/singleinstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/singleinstance.h
  ${CMAKE_CURRENT_LIST_DIR}/uilanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uilanguage.h
  ${CMAKE_CURRENT_LIST_DIR}/windowutils.cpp
)
target_link_libraries(quillon_app PUBLIC Qt5::Network)
if(WIN32)
  target_sources(quillon_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktoplauncher_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/captureexclusion_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fontchooser_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instancelock_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parentconsole_win.cpp)
  target_link_libraries(quillon_app PRIVATE comdlg32)
else()
  target_sources(quillon_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktoplauncher_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/captureexclusion_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fontchooser_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instancelock_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/parentconsole_linux.cpp)
endif()
