# Writes the dissector with its type table: the types, attribute names and enumerators that the
# type registry of the built library holds, as `hwepoch types --json` reports them.
#   cmake -DTOOL=<hwepoch> -DSOURCE=<hwepoch.lua> -DOUTPUT=<generated hwepoch.lua> -P <this file>
# The table replaces the line of SOURCE that carries the marker @HWEPOCH_TYPE_TABLE@.
cmake_minimum_required(VERSION 3.25)

function(run_types out)
  execute_process(COMMAND ${TOOL} types --json ${ARGN} OUTPUT_VARIABLE _json
                  ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "hwepoch types --json ${ARGN} failed (${_rc}): ${_err}")
  endif()
  set(${out} "${_json}" PARENT_SCOPE)
endfunction()

# A Lua string literal of `text`.
function(lua_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The string member `key` of the JSON object at `path` as a Lua value (nil for null).
function(lua_member out json)
  string(JSON _type TYPE "${json}" ${ARGN})
  if(_type STREQUAL "NULL")
    set(${out} "nil" PARENT_SCOPE)
  else()
    string(JSON _value GET "${json}" ${ARGN})
    lua_string(_lua "${_value}")
    set(${out} "${_lua}" PARENT_SCOPE)
  endif()
endfunction()

run_types(_all)
string(JSON _count LENGTH "${_all}" types)
math(EXPR _last "${_count} - 1")
set(_types "")
set(_enums "")
set(_values "")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_all}" types ${_i} type)
  string(JSON _kind GET "${_all}" types ${_i} kind)
  if(NOT _kind STREQUAL "entity" AND NOT _kind STREQUAL "enumeration"
     AND NOT (_kind STREQUAL "value" AND _name MATCHES "^HwEpoch::"))
    continue()
  endif()
  run_types(_one ${_name})
  lua_string(_key "${_name}")
  string(JSON _n LENGTH "${_one}" attributes)
  set(_rows "")
  if(_n GREATER 0)
    math(EXPR _n_last "${_n} - 1")
    foreach(_j RANGE ${_n_last})
      string(JSON _id GET "${_one}" attributes ${_j} id)
      lua_member(_attr "${_one}" attributes ${_j} name)
      lua_member(_attr_type "${_one}" attributes ${_j} type)
      lua_member(_attr_key "${_one}" attributes ${_j} key)
      if(_kind STREQUAL "enumeration")
        string(APPEND _rows "[${_id}] = ${_attr}, ")
      elseif(_kind STREQUAL "value")
        string(APPEND _rows "${_attr_type}, ")
      else()
        string(APPEND _rows
               "\n      [${_id}] = { name = ${_attr}, type = ${_attr_type}, key = ${_attr_key} },")
      endif()
    endforeach()
  endif()
  if(_kind STREQUAL "enumeration")
    string(APPEND _enums "\n    [${_key}] = { ${_rows}},")
  elseif(_kind STREQUAL "value")
    string(APPEND _values "\n    [${_key}] = { ${_rows}},")
  else()
    lua_member(_base "${_one}" base)
    string(APPEND _types "\n    [${_key}] = { base = ${_base}, attrs = {${_rows}\n    } },")
  endif()
endforeach()

set(_table "-- Generated from the type registry (hwepoch types --json) by GenerateTypeTable.cmake.
local registry = {
  types = {${_types}
  },
  enums = {${_enums}
  },
  values = {${_values}
  },
}")

file(READ ${SOURCE} _source)
string(FIND "${_source}" "@HWEPOCH_TYPE_TABLE@" _marker)
if(_marker LESS 0)
  message(FATAL_ERROR "${SOURCE}: no line with the marker @HWEPOCH_TYPE_TABLE@")
endif()
string(REGEX REPLACE "[^\n]*@HWEPOCH_TYPE_TABLE@[^\n]*" "${_table}" _generated "${_source}")
file(WRITE ${OUTPUT}.tmp "${_generated}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
