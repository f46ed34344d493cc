# Writes the texts of the Windows zip into OUTPUT_DIR with CR LF line ends:
# README.txt, COPYRIGHT.txt and MANUAL.txt, the manual page rendered by GROFF
# as plain ASCII text (no overstrikes for bold or underline).
# cmake -DGROFF=... -DSOURCE_DIR=... -DOUTPUT_DIR=... -P windows_texts.cmake

function(write_crlf text name)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUTPUT_DIR}/${name}" "${text}")
endfunction()

file(READ "${SOURCE_DIR}/README.md" readme)
write_crlf("${readme}" README.txt)
file(READ "${SOURCE_DIR}/doc/copyright" copyright)
write_crlf("${copyright}" COPYRIGHT.txt)

execute_process(
  COMMAND "${GROFF}" -man -Tascii -P-c -P-b -P-u "${SOURCE_DIR}/doc/veldrix.1"
  OUTPUT_VARIABLE manual
  ERROR_VARIABLE groff_errors
  RESULT_VARIABLE groff_status)
if(NOT groff_status EQUAL 0 OR NOT groff_errors STREQUAL "" OR manual STREQUAL "")
  message(FATAL_ERROR "groff did not render doc/veldrix.1 (status ${groff_status}): ${groff_errors}")
endif()
write_crlf("${manual}" MANUAL.txt)
