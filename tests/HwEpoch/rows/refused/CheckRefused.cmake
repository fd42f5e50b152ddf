# Compiles RowsOf.cpp with the table ROWS appended to Status's and expects the compiler to refuse
# it with a message that names the check CHECK and the row ROW (letter by letter, as the check's
# template arguments spell it: 'r', 'o', 'w').
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} -I${GENERATED_DIR}
          -DHWEPOCH_STATUS_TEST_ROWS="${ROWS}" ${SOURCE_DIR}/tests/HwEpoch/rows/refused/RowsOf.cpp
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the rows of ${ROWS} compiled")
endif()
string(LENGTH "${ROW}" _length)
math(EXPR _last "${_length} - 1")
set(_letters "")
foreach(_i RANGE ${_last})
  string(SUBSTRING "${ROW}" ${_i} 1 _letter)
  if(_i GREATER 0)
    string(APPEND _letters ", ")
  endif()
  string(APPEND _letters "'${_letter}'")
endforeach()
foreach(_text "${CHECK}<${_letters}>")
  string(FIND "${output}" "${_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the refusal of ${ROWS} does not name ${_text}:\n${output}")
  endif()
endforeach()
