# The Windows tests under Wine. One wineserver serves the whole ctest run: it
# is started by a fixture with its output sent to /dev/null and stopped after,
# because Wine's background processes would otherwise hold ctest's output
# pipes open. The tests are listed from the sources (gtest_add_tests), as
# listing them by running the .exe at build time would start Wine there too.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "No wine64 found (set VELDRIX_WINE): the Windows tests are not added.")
  return()
endif()
get_filename_component(wine_directory "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
find_program(VELDRIX_WINESERVER NAMES wineserver wineserver64 HINTS "${wine_directory}"
             DOC "wineserver program of the Wine that runs the tests")
if(NOT VELDRIX_WINESERVER)
  message(FATAL_ERROR "No wineserver next to ${CMAKE_CROSSCOMPILING_EMULATOR} (set VELDRIX_WINESERVER).")
endif()

# A prefix of the build's own, so the tests neither use nor change the user's.
set(wine_environment
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME wine_start
         COMMAND sh -c "exec </dev/null >/dev/null 2>&1; mkdir -p \"$WINEPREFIX\" && \"$0\" -p && \"$1\" wineboot --init"
                 ${VELDRIX_WINESERVER} ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME wine_stop COMMAND ${VELDRIX_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

gtest_add_tests(TARGET veldrix_tests TEST_LIST windows_tests)
# A test that skips (no symbolic links or /dev/full here) shows as skipped.
set_tests_properties(${windows_tests} PROPERTIES FIXTURES_REQUIRED wine
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The program's outputs against the Linux program's on every picture of the
# fuzzers' seeds (windows_outputs_test.sh): the readers' tables above that
# write their pictures with Linux tools skip under Wine, this compares on
# such pictures. Skipped without a Linux program.
set(VELDRIX_NATIVE_PROGRAM "" CACHE FILEPATH
    "The veldrix of a native build (build/demo/veldrix), whose outputs the Windows program's must equal")
get_property(format_names GLOBAL PROPERTY VELDRIX_FORMAT_NAMES)
list(JOIN format_names "," format_list)
add_test(NAME windows_outputs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_outputs_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:veldrix> "${VELDRIX_NATIVE_PROGRAM}" ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/windows_outputs "${format_list}")
set_tests_properties(windows_outputs PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77)
set_tests_properties(wine_start wine_stop windows_outputs ${windows_tests} PROPERTIES
                     ENVIRONMENT "${wine_environment}")
