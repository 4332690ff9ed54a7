# kesu_tree(<library> [DEPS <libs>...]): the library of one source tree.
# Sources are src/**/*.cpp; tests are tests/*_test.cpp, linked into one
# test program per tree.
function(kesu_tree name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESU_LIBRARIES ${name})

  if(KESU_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      # platform/tests holds the test support every tree shares.
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                       ${PROJECT_SOURCE_DIR}/platform/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} GTest::gtest GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        KESU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KESU_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()

# kesu_program(<name> <library>): a program whose entry is src/main.cpp.
function(kesu_program name library)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
