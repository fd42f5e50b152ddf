# The ".kiv.type" section of the library, as the framework reads it from the file: the qualified
# names of the library's types, NUL-terminated, in order. Checks the built library and, after
# installing the build tree into a scratch prefix, the installed one.
#   cmake -DLIBRARY=<built libHwEpoch> -DBUILD_DIR=... -DWORK_DIR=... -DOBJDUMP=... -P CheckTypeSection.cmake
set(_expected
    "HwEpoch::Status" "HwEpoch::PrefdlDir" "HwEpoch::PrefdlInfo" "HwEpoch::CardStatus"
    "HwEpoch::StatusBase" "HwEpoch::EpochTableMapEntry" "HwEpoch::EpochFeature"
    "HwEpoch::SwiVariant" "HwEpoch::RestrictionStatus" "HwEpoch::RestrictionStatus::Mode")

function(check_library path)
  execute_process(COMMAND ${OBJDUMP} -s -j .kiv.type ${path} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE dump ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${path}: ${err}")
  endif()
  # The hexadecimal words of each dump line (after the address, before the text column).
  string(REGEX MATCHALL "\n [0-9a-f]+ ([0-9a-f ]+)" lines "${dump}")
  set(hex "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\n [0-9a-f]+ " "" words "${line}")
    string(SUBSTRING "${words}" 0 35 words)
    string(REPLACE " " "" words "${words}")
    string(APPEND hex "${words}")
  endforeach()
  set(want "")
  foreach(name IN LISTS _expected)
    string(HEX "${name}" name_hex)
    string(APPEND want "${name_hex}00")
  endforeach()
  if(NOT hex STREQUAL want)
    message(FATAL_ERROR "${path}: .kiv.type holds\n  ${hex}\nexpected\n  ${want}\n${dump}")
  endif()
  message(STATUS "${path}: .kiv.type lists the ten types in order")
endfunction()

check_library(${LIBRARY})
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${err}")
endif()
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*/libHwEpoch.so)
if(NOT installed)
  message(FATAL_ERROR "no libHwEpoch.so under ${WORK_DIR}/prefix")
endif()
check_library(${installed})
