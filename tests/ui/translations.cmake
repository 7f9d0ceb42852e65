# The two languages: the English translation complete, and the texts of
# every window fitting their widgets in Chinese and English. Built for
# Windows too, where it runs under Wine (scripts/run-windows-tests.sh).
set(QUILLON_TRANSLATION_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ts ${PROJECT_SOURCE_DIR}/resources/translations/quillon_en.ts)
configure_file(${ts} ${CMAKE_CURRENT_BINARY_DIR}/translations_test/quillon_en.ts COPYONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/translations_test/test_translations.qrc
  "<RCC><qresource prefix=\"/test\"><file>quillon_en.ts</file></qresource></RCC>\n")
qt5_add_resources(QUILLON_TRANSLATION_TEST_RESOURCES
  ${CMAKE_CURRENT_BINARY_DIR}/translations_test/test_translations.qrc)
add_executable(test_translations ${QUILLON_TRANSLATION_TEST_DIR}/uitestmain.cpp
  ${QUILLON_TRANSLATION_TEST_DIR}/test_translations.cpp ${QUILLON_TRANSLATION_TEST_RESOURCES})
set_target_properties(test_translations PROPERTIES AUTOMOC ON)
target_link_libraries(test_translations PRIVATE
  GTest::GTest quillon_ui quillon_testsupport Qt5::Test PkgConfig::GLOG)
target_include_directories(test_translations PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(test_translations PRIVATE QUILLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME test_translations COMMAND test_translations)
if(WIN32)
  # Its settings (save folder, hot keys) are in the prefix's registry, which
  # other tests clear.
  set_tests_properties(test_translations PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine-registry)
else()
  set_tests_properties(test_translations PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb"
    RESOURCE_LOCK "xdisplay;sessionbus" TIMEOUT 120)
endif()
quillon_register_test(test_translations)
if(NOT WIN32)
  # The same under the window managers users have (each on an X display of
  # the test's own): the combo boxes' lists show their items whole there too.
  foreach(wm openbox xfwm4)
    add_test(NAME test_translations_${wm}
      COMMAND ${QUILLON_TRANSLATION_TEST_DIR}/on-window-manager.sh ${wm} $<TARGET_FILE:test_translations>
              --gtest_filter=BothLanguages/*)
    set_tests_properties(test_translations_${wm} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb"
      SKIP_RETURN_CODE 77 RESOURCE_LOCK sessionbus TIMEOUT 120)
    quillon_register_test(test_translations_${wm})
  endforeach()
endif()
