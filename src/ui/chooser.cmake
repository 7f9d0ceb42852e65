# The screen chooser: the dialog, its tile delegate and its form.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/monitorlistviewitemdelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorlistviewitemdelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/monitorpreviewdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorpreviewdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/forms/monitorpreviewdialog.ui
)
# The window chooser: the screen chooser's form and tiles for windows.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/windowchooserdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windowchooserdialog.h
)
