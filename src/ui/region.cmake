# Region recording: the region picker and the outline shown while recording.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lastregion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lastregion.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingbar.h
  ${CMAKE_CURRENT_LIST_DIR}/regiondisplaydlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regiondisplaydlg.h
  ${CMAKE_CURRENT_LIST_DIR}/regionrecorddialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regionrecorddialog.h
)
