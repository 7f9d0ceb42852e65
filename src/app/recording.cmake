# The recording as the user interface sees it: the controller that runs it
# off the GUI thread, the texts of its failures, the list of recordings in
# the save folder with their durations read in the background, the finishing
# of the folder's interrupted recordings in the background, and the live
# desktop picture grabbed in the background, the sound levels of the
# sources measured in the background for the meters, and the names of the
# sound sources' own tracks.
target_sources(quillon_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/desktoppreview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktoppreview.h
  ${CMAKE_CURRENT_LIST_DIR}/displaylock.h
  ${CMAKE_CURRENT_LIST_DIR}/missingsoundmessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/missingsoundmessage.h
  ${CMAKE_CURRENT_LIST_DIR}/recordfailuremessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordfailuremessage.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingcontroller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingcontroller.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingrepairer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingrepairer.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingsmodel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingsmodel.h
  ${CMAKE_CURRENT_LIST_DIR}/soundlevel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/soundlevel.h
  ${CMAKE_CURRENT_LIST_DIR}/soundlevelmonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/soundlevelmonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/soundtracknames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/soundtracknames.h
)
# The list of recordings reads their durations.
target_link_libraries(quillon_app PRIVATE PkgConfig::AVFORMAT)
