# hwepoch_warnings(target): the project's warning set on one target.
function(hwepoch_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Woverloaded-virtual)
  if(HWEPOCH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 reports a false -Wrestrict inside libstdc++'s string concatenation at -O3.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# hwepoch_library(name folder [LAYERS layer...] [SOURCES extra...]): one shared library made of
# every source of a folder and of its layer folders (in the order given, from the bottom up), with
# a soname, its public headers reached as <folder/...> and <folder/layer/...>, exported and
# installed. Its users compile as C++20 (the headers need it) without asking for it, and the
# installed library finds the libraries beside it through a relative run path, wherever the
# prefix is. Which layer may include which is checked by scripts/check-layers.
function(hwepoch_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 _lib "" "" "LAYERS;SOURCES")
  set(_dirs .)
  list(APPEND _dirs ${_lib_LAYERS})
  set(_sources ${_lib_SOURCES})
  foreach(_dir IN LISTS _dirs)
    file(GLOB _layer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp)
    list(APPEND _sources ${_layer_sources})
  endforeach()
  add_library(${name} SHARED ${_sources})
  add_library(HwEpoch::${name} ALIAS ${name})
  # While the major version is 0 an interface change moves the minor version, so the minor belongs
  # to the soname: a program built against 0.1 headers is refused by a 0.2 library at load rather
  # than failing on a missing symbol.
  if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  else()
    set(_soversion ${PROJECT_VERSION_MAJOR})
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${_soversion}
                                           CXX_VISIBILITY_PRESET default INSTALL_RPATH "$ORIGIN")
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  hwepoch_warnings(${name})
  # Calls between functions of one library bind inside it when it is linked, not through the
  # dynamic linker's lazy lookup: the load-time registration alone makes some seventy such calls,
  # and each first call through the procedure table costs a symbol search over every loaded
  # library. Our functions are not meant to be interposed; data (singletons of inline functions)
  # keeps its one process-wide copy.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # The compiler may then inline and specialise a library's functions into their callers in the
  # same library, as it does for a program: an exported function otherwise stays an opaque call
  # inside its own library (a replication adapter's binding makes several such calls per entity).
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  # The type registry keeps what a library registers at load for the life of the process (its
  # descriptors live in the library's static storage, their names point at its text), so a
  # library once loaded stays mapped: a dlclose of it does not unload it.
  target_link_options(${name} PRIVATE -Wl,-z,nodelete)
  install(TARGETS ${name} EXPORT HwEpochTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(_dir IN LISTS _dirs)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.h
                                         ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.def
                                         ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.inc)
    if(_headers)
      cmake_path(APPEND CMAKE_INSTALL_INCLUDEDIR ${folder} ${_dir} OUTPUT_VARIABLE _destination)
      cmake_path(NORMAL_PATH _destination)
      install(FILES ${_headers} DESTINATION ${_destination})
    endif()
  endforeach()
endfunction()
