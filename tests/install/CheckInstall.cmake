# Installs the build tree into a scratch prefix and builds and runs the README's example program
# against it exactly as the README tells a user to: through find_package(HwEpoch CONFIG) with the
# README's CMakeLists.txt, and through pkg-config. Every step runs in an environment emptied of
# all but PATH and HOME (plus PKG_CONFIG_PATH for pkg-config, which the README sets), so that no
# compiler flag or library path of the build's own leaks in. The installed tool must start too.
# With the tool, its manual and its bash completion are installed under share/. With the Python
# module (PYTHON_DIR: its folder under the prefix, PYTHON: the interpreter), the package carries
# its type stubs and py.typed, finds the libraries through a relative run path only, and a
# program using every call docs/python.md shows passes `mypy --strict` against the installed
# package and runs with it.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=<project> -DWORK_DIR=... [-DPYTHON_DIR=... -DPYTHON=...]
#         [-DTOOL_BUILT=1] -P CheckInstall.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(clean_env env -i PATH=$ENV{PATH} HOME=${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The code block that follows the line "<!-- tested: <name> -->" in the README.
function(readme_block name out_var)
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "<!-- tested: ${name} -->" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no block marked 'tested: ${name}'")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```" open)
  string(SUBSTRING "${rest}" ${open} -1 rest)
  string(FIND "${rest}" "\n" line_end)
  math(EXPR body_start "${line_end} + 1")
  string(SUBSTRING "${rest}" ${body_start} -1 rest)
  string(FIND "${rest}" "```" close)
  string(SUBSTRING "${rest}" 0 ${close} block)
  set(${out_var} "${block}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(app ${WORK_DIR}/app)
readme_block(main.cpp main_cpp)
readme_block(CMakeLists.txt cmake_lists)
file(WRITE ${app}/main.cpp "${main_cpp}")
file(WRITE ${app}/CMakeLists.txt "${cmake_lists}")

# CMake, as the README shows it.
run(${clean_env} ${CMAKE_COMMAND} -S ${app} -B ${app}/build
    -DCMAKE_PREFIX_PATH=${prefix})
run(${clean_env} ${CMAKE_COMMAND} --build ${app}/build)
run(${clean_env} ${app}/build/app)
if(NOT last_output MATCHES "^system epoch 01.00, ACL TCAM restricted: no\n$")
  message(FATAL_ERROR "the CMake-built example printed: ${last_output}")
endif()

# pkg-config, as the README shows it; the prefix was moved after installation would work too,
# since the .pc file finds it from its own place.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
set(pc_env ${clean_env} PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
run(${pc_env} pkg-config --cflags --libs hwepoch)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${pc_env} c++ ${app}/main.cpp ${flags} -o ${app}/app-pc)
run(${clean_env} ${app}/app-pc)
if(NOT last_output MATCHES "^system epoch 01.00, ACL TCAM restricted: no\n$")
  message(FATAL_ERROR "the pkg-config-built example printed: ${last_output}")
endif()

if(EXISTS ${prefix}/bin/hwepoch)
  run(${clean_env} ${prefix}/bin/hwepoch features)
  # The attribute log's dissector, with the type table of this build.
  set(dissector ${prefix}/share/hwepoch/wireshark/hwepoch.lua)
  if(NOT EXISTS ${dissector})
    message(FATAL_ERROR "no dissector installed at ${dissector}")
  endif()
  file(READ ${dissector} lua)
  if(NOT lua MATCHES "\\[\"HwEpoch::Status\"\\] = ")
    message(FATAL_ERROR "the installed dissector has no type table")
  endif()
endif()
if(TOOL_BUILT)
  foreach(_file share/man/man1/hwepoch.1 share/bash-completion/completions/hwepoch)
    if(NOT EXISTS ${prefix}/${_file})
      message(FATAL_ERROR "the installed package has no ${_file}")
    endif()
  endforeach()
endif()

if(PYTHON_DIR)
  set(site ${prefix}/${PYTHON_DIR})
  foreach(_file __init__.py __init__.pyi py.typed)
    if(NOT EXISTS ${site}/hwepoch/${_file})
      message(FATAL_ERROR "the installed Python package has no ${_file}")
    endif()
  endforeach()
  file(GLOB _module ${site}/hwepoch/_hwepoch*.so)
  run(readelf -d ${_module})
  string(REGEX MATCHALL "R(UN)?PATH[^\n]*" _paths "${last_output}")
  if(NOT _paths MATCHES "\\[\\$ORIGIN[^]:]*\\]" OR _paths MATCHES "[[:]/")
    message(FATAL_ERROR "the Python module's run path is not relative only: ${_paths}")
  endif()
  file(STRINGS ${SOURCE_DIR}/examples/chassis/Linecard2 _record LIMIT_COUNT 1)
  file(WRITE ${WORK_DIR}/cmdline "BOOT_IMAGE=/vmlinuz quiet\n")
  set(py_env ${clean_env} PYTHONPATH=${site} PYTHONDONTWRITEBYTECODE=1)
  # mypy reads the package as it is installed: the stubs, found through py.typed.
  run(${py_env} MYPY_CACHE_DIR=${WORK_DIR}/mypy-cache mypy --strict --python-executable ${PYTHON}
      ${SOURCE_DIR}/tests/install/typed_program.py)
  run(${py_env} MYPY_CACHE_DIR=${WORK_DIR}/mypy-cache mypy --strict ${site}/hwepoch/__init__.pyi)
  run(${py_env} ${PYTHON} ${SOURCE_DIR}/tests/install/typed_program.py "${_record}"
      ${WORK_DIR}/typed.sock ${WORK_DIR}/cmdline)
  if(NOT last_output MATCHES "\ndone\n$")
    message(FATAL_ERROR "the typed program did not finish: ${last_output}")
  endif()
endif()
message(STATUS "installed package found, built and ran through CMake and pkg-config")
