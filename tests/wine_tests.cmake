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
set_tests_properties(wine_start wine_stop ${windows_tests} PROPERTIES
                     ENVIRONMENT "${wine_environment}")
