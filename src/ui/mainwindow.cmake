# The main window: record page (with its sound meters), list page, tray,
# hot keys, session events.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/forms/mainwindow.ui
  ${CMAKE_CURRENT_LIST_DIR}/countdownwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/countdownwindow.h
  ${CMAKE_CURRENT_LIST_DIR}/listviewitemdelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listviewitemdelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.h
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_meters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mediafilesreloadevent.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingnamedelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingnamedelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/soundmeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/soundmeter.h
  ${CMAKE_CURRENT_LIST_DIR}/soundmeteraccessible.cpp
  ${CMAKE_CURRENT_LIST_DIR}/soundmeteraccessible.h
)
