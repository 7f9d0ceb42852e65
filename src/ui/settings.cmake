# The settings dialog: the dialog, its page-list delegate and its form.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settingsdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/settingsdlgitemdelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsdlgitemdelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/forms/settingsdialog.ui
)
