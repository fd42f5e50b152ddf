# Runs hwepoch once and checks what a person or a script sees: the exit status, standard output
# against an expected file, standard error exactly or by pattern.
#
#   cmake -DTOOL=<hwepoch> -DARGS=<a|b|c> -DRC=<status> -DCMDLINE=<file> [-DWORKDIR=<dir>]
#         [-DENV=<K=V|...>] [-DSTDIN=<file>] [-DSTDOUT=<expected file>] [-DSTDOUT_HAS=<regex>]
#         [-DSTDERR=<line|line>] [-DSTDERR_HAS=<regex>] [-DSTDERR_LACKS=<regex>]
#         [-DSTDOUT_TO=<file>] -P RunCase.cmake
#
# STDERR is the whole of standard error, line by line; an empty STDERR means none at all.
# STDOUT_TO sends standard output to a file (such as /dev/full) instead of capturing it.
#
# Lists use "|" between items, since CTest would split a ";" list into separate arguments. The
# probes read CMDLINE instead of the host's kernel command line, and KIV_TRACE and BRENVO_CELL_ID
# of the caller's environment are removed, so that the host never changes a result.
cmake_minimum_required(VERSION 3.20)

foreach(_required TOOL RC CMDLINE)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "RunCase: ${_required} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" _args "${ARGS}")
string(REPLACE "|" ";" _env "${ENV}")
if(NOT DEFINED WORKDIR)
  set(WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(NOT DEFINED STDIN)
  set(STDIN /dev/null)
endif()

if(DEFINED STDOUT_TO)
  set(_output OUTPUT_FILE ${STDOUT_TO})
else()
  set(_output OUTPUT_VARIABLE _out)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=KIV_TRACE --unset=BRENVO_CELL_ID
          --unset=HWEPOCH_TOOL_TABLE HWEPOCH_KERNEL_CMDLINE=${CMDLINE} ${_env} ${TOOL} ${_args}
  WORKING_DIRECTORY ${WORKDIR}
  INPUT_FILE ${STDIN}
  ${_output}
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc)

set(_failures "")
if(NOT "${_rc}" STREQUAL "${RC}")
  string(APPEND _failures "exit status ${_rc}, expected ${RC}\n")
endif()
if(DEFINED STDOUT)
  file(READ ${STDOUT} _expected)
  get_filename_component(_name ${STDOUT} NAME)
  set(_actual ${CMAKE_CURRENT_BINARY_DIR}/${_name}.actual)
  if(_out STREQUAL _expected)
    file(REMOVE ${_actual})
  else()
    file(WRITE ${_actual} "${_out}")
    execute_process(COMMAND diff -u ${STDOUT} ${_actual} OUTPUT_VARIABLE _diff)
    string(APPEND _failures "standard output differs from ${STDOUT}:\n${_diff}")
  endif()
endif()
if(DEFINED STDOUT_HAS AND NOT _out MATCHES "${STDOUT_HAS}")
  string(APPEND _failures "standard output lacks /${STDOUT_HAS}/:\n${_out}")
endif()
if(DEFINED STDERR)
  set(_expected_err "")
  if(NOT STDERR STREQUAL "")
    string(REPLACE "|" "\n" _expected_err "${STDERR}\n")
  endif()
  if(NOT _err STREQUAL _expected_err)
    string(APPEND _failures "standard error should have been:\n${_expected_err}")
  endif()
endif()
if(DEFINED STDERR_HAS AND NOT _err MATCHES "${STDERR_HAS}")
  string(APPEND _failures "standard error lacks /${STDERR_HAS}/\n")
endif()
if(DEFINED STDERR_LACKS AND _err MATCHES "${STDERR_LACKS}")
  string(APPEND _failures "standard error has /${STDERR_LACKS}/\n")
endif()

if(_failures)
  # NOTICE prints the text as it is; FATAL_ERROR would re-flow it.
  list(JOIN _args " " _command)
  message(NOTICE "hwepoch ${_command}\n${_failures}standard error was:\n${_err}")
  message(FATAL_ERROR "hwepoch ${_command}: not as expected")
endif()
