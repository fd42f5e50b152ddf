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

# hwepoch_library(name folder): one shared library made of every source of a folder, with a
# soname, its public headers reached as <folder/...>, exported and installed. Its users compile
# as C++20 (the headers need it) without asking for it, and the installed library finds the
# libraries beside it through a relative run path, wherever the prefix is.
function(hwepoch_library name folder)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${ARGN})
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.def
                                       ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  add_library(${name} SHARED ${_sources})
  add_library(HwEpoch::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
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
  install(TARGETS ${name} EXPORT HwEpochTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
endfunction()
