# kesu_tree(<library> [DEPS <libs>...]): the library of one source tree.
# Sources are src/**/*.cpp; tests are tests/**/*_test.cpp, linked into one
# test program per tree. The Windows build leaves out the test files named in
# cmake/windows_tests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)

# GoogleTest and the standard headers most test sources include, compiled
# once per test program instead of once per source: parsing them was a
# sixth of a sanitized test source's compile time. Only the test programs
# get them, so the libraries still show a missing include. Clang only: g++ 12
# reports false -Warray-bounds overlaps inside std::string from inlined code
# that came from a precompiled header.
set(KESU_TEST_HEADERS
  <gtest/gtest.h> <algorithm> <cstdint> <cstdio> <cstdlib> <filesystem> <fstream>
  <functional> <map> <optional> <set> <sstream> <string> <string_view> <utility> <vector>)

function(kesu_tree name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  if(KESU_FUZZ)
    # Coverage for libFuzzer in the libraries the fuzz targets link; the test
    # programs need none (it was a seventh of their compile time).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESU_LIBRARIES ${name})

  if(KESU_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    set(path_prefix "")
    if(WIN32)
      foreach(skipped ${KESU_WINDOWS_SKIPPED_TESTS})
        list(FILTER tests EXCLUDE REGEX "/${skipped}$")
      endforeach()
      # Under Wine the build tree's POSIX paths are reached through drive Z:.
      if(CMAKE_CROSSCOMPILING)
        set(path_prefix "Z:")
      endif()
    endif()
    if(tests)
      add_executable(${name}_tests ${tests})
      # platform/tests holds the test support every tree shares.
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                       ${PROJECT_SOURCE_DIR}/platform/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main)
      if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_precompile_headers(${name}_tests PRIVATE ${KESU_TEST_HEADERS})
      endif()
      # The test sources at -O2 were three quarters of a release build's
      # compile time, and -O1 takes half as long; the libraries and programs
      # under test keep the build's own optimisation.
      target_compile_options(${name}_tests PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
      target_compile_definitions(${name}_tests PRIVATE
        KESU_SOURCE_DIR="${path_prefix}${PROJECT_SOURCE_DIR}"
        KESU_BINARY_DIR="${path_prefix}${PROJECT_BINARY_DIR}")
      if(CMAKE_CROSSCOMPILING)
        # One run of the whole program: under an emulator each extra start
        # costs more than most tests.
        add_test(NAME ${name}_tests COMMAND ${name}_tests
                 WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set_tests_properties(${name}_tests PROPERTIES TIMEOUT 1800)
      else()
        gtest_discover_tests(${name}_tests
          WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
          DISCOVERY_TIMEOUT 120
          PROPERTIES TIMEOUT 600)
      endif()
    endif()
  endif()
endfunction()

# kesu_program(<name> <library>): a program whose entry is src/main.cpp.
function(kesu_program name library)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  # Scripts start the programs once a query or a file: with the C++ runtime
  # linked in, a start loads and binds no libstdc++ (about 2 ms of a search).
  # The Windows build links everything statically already.
  if(NOT WIN32 AND NOT KESU_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
