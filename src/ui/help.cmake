# The help page of the "?" menu.
target_sources(quillon_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/helpdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/helpdialog.h
)
