# The screen chooser: the dialog, its tile delegate and its form.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/monitorlistviewitemdelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorlistviewitemdelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/monitorpreviewdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitorpreviewdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/forms/monitorpreviewdialog.ui
)
