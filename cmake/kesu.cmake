# kesu_tree(<library> [ROOMS <tree>] [DEPS <libs>...]): the library of one
# source tree. Sources are src/**/*.cpp; tests are tests/**/*_test.cpp, linked
# into one test program per tree. The Windows build leaves out the test files
# named in cmake/windows_tests.cmake.
#
# With ROOMS, <tree> names the tree in cmake/rooms.txt and each src/ folder
# is compiled as a room of its own, against a view of only the rooms it may
# reach: an include that points up a floor or across is not found. The
# library, its tests and the trees above still see the whole src/.
include(${CMAKE_CURRENT_LIST_DIR}/windows_tests.cmake)

# The table of rooms: each tree's source root (KESU_TREE_ROOT_<tree>), the
# rooms (KESU_ROOMS) and each room's reach (KESU_ROOM_REACH_<room>). The base
# trees need no view: they come through their libraries.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/rooms.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/rooms.txt kesu_room_lines REGEX "^(tree|room)[ \t]")
foreach(line ${kesu_room_lines})
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words kind)
  if(kind STREQUAL "tree")
    list(GET words 0 tree)
    list(GET words 1 root)
    set(KESU_TREE_ROOT_${tree} ${PROJECT_SOURCE_DIR}/${root})
  else()
    list(POP_FRONT words room floor)
    set(KESU_ROOM_REACH_${room} ${words})
    list(APPEND KESU_ROOMS ${room})
  endif()
endforeach()

# kesu_room_view(<room> <out>): a folder in the build tree holding a link to
# each folder-room that <room> reaches, itself included, following the reach
# of each (a header of a room below includes that room's own neighbours).
function(kesu_room_view room out)
  set(reached ${room})
  set(queue ${room})
  while(queue)
    list(POP_FRONT queue next)
    foreach(further ${KESU_ROOM_REACH_${next}})
      if(NOT further IN_LIST reached)
        list(APPEND reached ${further})
        list(APPEND queue ${further})
      endif()
    endforeach()
  endwhile()
  # One folder a room, named as the room with '-' for '/', so that no view
  # lies inside another.
  string(REPLACE "/" "-" flat ${room})
  set(view ${PROJECT_BINARY_DIR}/room-views/${flat})
  file(MAKE_DIRECTORY ${view})
  set(wanted "")
  foreach(reach ${reached})
    # A tree's top and the base trees are no folders; the base trees come
    # through their libraries.
    if(NOT reach MATCHES "^([^/]+)/(.+)$")
      continue()
    endif()
    set(folder ${CMAKE_MATCH_2})
    set(target ${KESU_TREE_ROOT_${CMAKE_MATCH_1}}/${folder})
    if(folder IN_LIST wanted)
      message(FATAL_ERROR "rooms.txt: ${room} reaches two rooms named ${folder}")
    endif()
    list(APPEND wanted ${folder})
    set(linked "")
    if(IS_SYMLINK ${view}/${folder})
      file(READ_SYMLINK ${view}/${folder} linked)
    endif()
    if(NOT linked STREQUAL target)
      file(REMOVE ${view}/${folder})
      file(CREATE_LINK ${target} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  # A room the table no longer lets it reach.
  file(GLOB present RELATIVE ${view} ${view}/*)
  foreach(folder ${present})
    if(NOT folder IN_LIST wanted)
      file(REMOVE ${view}/${folder})
    endif()
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# kesu_room_objects(<target> <room> <base> <sources>...): the sources of one
# room as an object library compiled against the room's view and the base
# libraries `base` (a list).
function(kesu_room_objects target room base)
  kesu_room_view(${room} view)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${view})
  target_link_libraries(${target} PRIVATE ${base})
endfunction()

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
  cmake_parse_arguments(ARG "" "ROOMS" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY KESU_LIBRARIES ${name})

  # The base libraries below this tree: those of a tree without rooms are
  # the library itself, those of a tree with rooms its dependencies' own.
  set(base "")
  foreach(dep ${ARG_DEPS})
    get_property(below GLOBAL PROPERTY KESU_BASE_OF_${dep})
    list(APPEND base ${below})
  endforeach()
  list(REMOVE_DUPLICATES base)

  set(compiled ${name})
  if(ARG_ROOMS)
    set_property(GLOBAL PROPERTY KESU_BASE_OF_${name} ${base})
    set_property(TARGET ${name} PROPERTY KESU_ROOMS_TREE ${ARG_ROOMS})
    set(rest ${sources})
    file(GLOB folders LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/src
         ${CMAKE_CURRENT_SOURCE_DIR}/src/*)
    foreach(folder ${folders})
      set(room_sources ${sources})
      list(FILTER room_sources INCLUDE REGEX "/src/${folder}/")
      if(NOT room_sources)
        continue()
      endif()
      if(NOT ${ARG_ROOMS}/${folder} IN_LIST KESU_ROOMS)
        message(FATAL_ERROR "rooms.txt has no room ${ARG_ROOMS}/${folder}")
      endif()
      list(REMOVE_ITEM rest ${room_sources})
      kesu_room_objects(${name}_${folder} ${ARG_ROOMS}/${folder} "${base}" ${room_sources})
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_${folder}>)
      list(APPEND compiled ${name}_${folder})
    endforeach()
    if(rest)
      target_sources(${name} PRIVATE ${rest})
    endif()
  else()
    set_property(GLOBAL PROPERTY KESU_BASE_OF_${name} ${name} ${base})
    target_sources(${name} PRIVATE ${sources})
  endif()
  if(KESU_FUZZ)
    # Coverage for libFuzzer in the libraries the fuzz targets link; the test
    # programs need none (it was a seventh of their compile time).
    foreach(target ${compiled})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()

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
  get_target_property(tree ${library} KESU_ROOMS_TREE)
  if(tree)
    # The tree's top is a room too: main.cpp sees only what the top reaches.
    get_property(base GLOBAL PROPERTY KESU_BASE_OF_${library})
    kesu_room_objects(${name}_main ${tree} "${base}" ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
    add_executable(${name} $<TARGET_OBJECTS:${name}_main>)
  else()
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  endif()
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
