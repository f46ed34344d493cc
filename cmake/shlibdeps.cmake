# Read by the CPack project file when the Debian packages are made:
# veldrix_shlibdeps() gives a package's dependencies as dpkg-shlibdeps finds
# them, for the libraries its binaries link and for those they load at run
# time, which dpkg-shlibdeps cannot see. For those a probe program is linked
# against the loaded library files, using each of their functions whose name
# the binaries hold (the names they look up), so that the shlibs and symbols
# files of those libraries give the versions those functions need.

# veldrix_shlibdeps(OUT WORK work-folder CC compiler OBJDUMP objdump
#                   BINARIES files... LOADED library-files...)
# sets OUT to the dependencies ("libc6 (>= 2.34), ...").
function(veldrix_shlibdeps out)
  cmake_parse_arguments(arg "" "WORK;CC;OBJDUMP" "BINARIES;LOADED" ${ARGN})
  find_program(VELDRIX_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VELDRIX_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed for the packages' dependencies")
  endif()
  file(REMOVE_RECURSE "${arg_WORK}")
  # dpkg-shlibdeps reads debian/control, which may be empty.
  file(WRITE "${arg_WORK}/debian/control" "")
  set(scanned "")
  foreach(binary IN LISTS arg_BINARIES)
    list(APPEND scanned "-e${binary}")
  endforeach()
  if(arg_LOADED)
    veldrix_loaded_probe("${arg_WORK}/loaded_probe" "${arg_CC}" "${arg_OBJDUMP}" "${arg_BINARIES}"
                         "${arg_LOADED}")
    list(APPEND scanned "-e${arg_WORK}/loaded_probe")
  endif()
  execute_process(COMMAND "${VELDRIX_SHLIBDEPS}" -O ${scanned}
                  WORKING_DIRECTORY "${arg_WORK}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE found ERROR_VARIABLE complaints
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${arg_WORK}")
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${arg_BINARIES}: ${complaints}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# Links probe against the library files in loaded, referring to every
# function of theirs whose name ends a string of one of binaries (as strings
# shows them: the bytes before a string may look like text too).
function(veldrix_loaded_probe probe cc objdump binaries loaded)
  get_filename_component(tools "${objdump}" DIRECTORY)
  find_program(VELDRIX_STRINGS NAMES strings HINTS "${tools}" REQUIRED)
  execute_process(COMMAND "${VELDRIX_STRINGS}" -a ${binaries} OUTPUT_VARIABLE strings
                  COMMAND_ERROR_IS_FATAL ANY)
  set(declarations "")
  set(references "")
  foreach(library IN LISTS loaded)
    # objdump -T: a defined global function is "g DF .text ... NAME".
    execute_process(COMMAND "${objdump}" -T "${library}" OUTPUT_VARIABLE table
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]* g +DF \\.text[^\n]*" functions "${table}")
    set(used 0)
    foreach(line IN LISTS functions)
      string(REGEX REPLACE ".* " "" function "${line}")
      string(FIND "${strings}" "${function}\n" at)
      if(NOT at EQUAL -1)
        string(APPEND declarations "extern void ${function}(void);\n")
        string(APPEND references "  ${function},\n")
        math(EXPR used "${used} + 1")
      endif()
    endforeach()
    if(used EQUAL 0)
      message(FATAL_ERROR "None of the functions of ${library} is named in ${binaries}")
    endif()
  endforeach()
  file(WRITE "${probe}.c" "${declarations}void (*const used[])(void) = {\n${references}};\n"
                          "int main(void) { return used[0] == 0; }\n")
  execute_process(COMMAND "${cc}" -w "${probe}.c" -o "${probe}" -Wl,--no-as-needed ${loaded}
                  RESULT_VARIABLE status ERROR_VARIABLE complaints)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The probe of the loaded libraries did not link: ${complaints}")
  endif()
endfunction()
