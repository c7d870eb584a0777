# Test programs and how CTest runs them.
#
# kelto_tests(<name> DIRS <dir>... LIBS <target>...
#             [LABELS <label>...] [CONCURRENCY <gtest filter>]
#             [LONG <gtest filter>] [PROCESS_LOCK <resource>]
#             [SERVER_CASES <gtest filter>])
#
# Builds the GoogleTest programs of one area from every .cpp below the given
# test directories (relative to tests/) and registers each test case with
# CTest as "<program>.<Suite>.<Case>", so that a failure names its case.
#
# Unit and process tests. A source file that starts a real program belongs to
# the process half of the area: it mentions EngineProcess, MonitorProcess or
# StandInMonitor (which start kelto-engine, the monitor or a stand-in program)
# or runs node (run_node, KELTO_REQUIRE_NODE). Every other source file is a
# unit test, run inside the test program. The halves become the programs
# <name>_unit and <name>_process (a half without sources is not made); their
# cases carry the label "unit" or "process", plus LABELS. Only the process
# half waits for the programs it starts to be built.
#
# Cases run in parallel, each in its own test program. PROCESS_LOCK makes
# the process cases of an area take turns (CTest's RESOURCE_LOCK), for cases
# that contend for something outside the test, such as the engine ports the
# monitor scans for from 1708 upwards. SERVER_CASES selects cases (of either
# half) that create tables of fixed names in the shared database servers of
# the test services; they take turns on the resource kelto_database_servers.
#
# Time-outs. Every case gets KELTO_TEST_TIMEOUT seconds, so that a hang fails
# fast; the cases the LONG filter selects get KELTO_LONG_TEST_TIMEOUT.
#
# Concurrency. CONCURRENCY selects the cases that exercise threads (locks,
# parallel evaluation, the engine's and the monitor's servers). In a
# ThreadSanitizer build (KELTO_TSAN) only those cases are registered, with
# the label "concurrency", and only the programs that hold them are added to
# the target kelto_concurrency_tests, which the test script builds.
#
# Discovery runs the program with --gtest_list_tests when CTest starts
# (PRE_TEST), never as part of the build.

include(GoogleTest)

set(KELTO_TEST_TIMEOUT 120 CACHE STRING "Seconds one test case may run")
set(KELTO_LONG_TEST_TIMEOUT 300 CACHE STRING "Seconds a case marked LONG may run")
# Listing the cases of a sanitizer build starts a large program; leave room
# for a loaded machine.
set(KELTO_TEST_DISCOVERY_TIMEOUT 120)

# The words that put a test source into the process half (see above).
set(KELTO_PROCESS_TEST_PATTERN
    "EngineProcess|MonitorProcess|StandInMonitor|run_node|KELTO_REQUIRE_NODE")

if(KELTO_TSAN AND NOT TARGET kelto_concurrency_tests)
  add_custom_target(kelto_concurrency_tests)
endif()

# Registers the cases of <program> that <filter> selects (all when empty).
# gtest_discover_tests passes one value per property, so the labels (a list)
# are set by a small script that CTest reads after the discovered cases.
function(_kelto_register_cases program filter timeout labels lock)
  get_property(count GLOBAL PROPERTY _kelto_${program}_registrations)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY _kelto_${program}_registrations ${count})
  set(cases ${program}_cases_${count})
  set(lock_args "")
  if(lock)
    set(lock_args RESOURCE_LOCK ${lock})
  endif()
  set(filter_args "")
  if(filter)
    set(filter_args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${program}
    TEST_PREFIX "${program}."
    ${filter_args}
    TEST_LIST ${cases}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${KELTO_TEST_DISCOVERY_TIMEOUT}
    PROPERTIES TIMEOUT ${timeout} ${lock_args})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${cases}_labels.cmake)
  file(WRITE ${script}
       "if(${cases})\n  set_tests_properties(\${${cases}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Sets <out> to TRUE when one of <sources> may hold a case that <filter>
# selects: a pattern's suite name (before the first ".") is defined there, or
# the suite name has a wildcard and cannot be told from the sources.
function(_kelto_sources_match out filter sources)
  string(REPLACE ":" ";" patterns "${filter}")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
    if(suite MATCHES "[*?]")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    foreach(source IN LISTS sources)
      file(STRINGS ${source} defines REGEX "\\(${suite}," LIMIT_COUNT 1)
      if(defines)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kelto_tests name)
  cmake_parse_arguments(A "" "CONCURRENCY;LONG;PROCESS_LOCK;SERVER_CASES" "DIRS;LIBS;LABELS" ${ARGN})
  if(A_LONG AND A_SERVER_CASES)
    message(FATAL_ERROR "kelto_tests(${name}): LONG and SERVER_CASES do not combine")
  endif()
  set(unit_sources "")
  set(process_sources "")
  foreach(dir IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    foreach(source IN LISTS found)
      # The split reads the file: configure again when it changes.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      file(STRINGS ${source} starts_programs REGEX "${KELTO_PROCESS_TEST_PATTERN}" LIMIT_COUNT 1)
      if(starts_programs)
        list(APPEND process_sources ${source})
      else()
        list(APPEND unit_sources ${source})
      endif()
    endforeach()
  endforeach()

  # A renamed suite would silently drop its cases from the ThreadSanitizer run.
  if(A_CONCURRENCY)
    set(all_sources ${unit_sources} ${process_sources})
    _kelto_sources_match(found_cases "${A_CONCURRENCY}" "${all_sources}")
    if(NOT found_cases)
      message(WARNING "kelto_tests(${name}): no source defines a suite of CONCURRENCY \"${A_CONCURRENCY}\"")
    endif()
  endif()

  foreach(kind unit process)
    if(NOT ${kind}_sources)
      continue()
    endif()
    set(program ${name}_${kind})
    add_executable(${program} ${${kind}_sources})
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${program} PRIVATE ${A_LIBS} kelto_test_support GTest::gtest GTest::gtest_main
                                             Threads::Threads)
    target_compile_definitions(${program} PRIVATE
      KELTO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      KELTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(kind STREQUAL "process")
      # Black-box tests start the real programs: build them first.
      foreach(started kelto-engine monitor ${KELTO_TEST_PROGRAMS})
        if(TARGET ${started})
          add_dependencies(${program} ${started})
        endif()
      endforeach()
    endif()

    set(labels ${kind} ${A_LABELS})
    set(lock "")
    if(kind STREQUAL "process")
      set(lock "${A_PROCESS_LOCK}")
    endif()
    if(KELTO_TSAN)
      if(A_CONCURRENCY)
        _kelto_sources_match(holds_cases "${A_CONCURRENCY}" "${${kind}_sources}")
        if(holds_cases)
          _kelto_register_cases(${program} "${A_CONCURRENCY}" ${KELTO_LONG_TEST_TIMEOUT} "${labels};concurrency" "${lock}")
          add_dependencies(kelto_concurrency_tests ${program})
        endif()
      endif()
    elseif(A_LONG)
      _kelto_register_cases(${program} "-${A_LONG}" ${KELTO_TEST_TIMEOUT} "${labels}" "${lock}")
      _kelto_register_cases(${program} "${A_LONG}" ${KELTO_LONG_TEST_TIMEOUT} "${labels}" "${lock}")
    elseif(A_SERVER_CASES)
      _kelto_register_cases(${program} "-${A_SERVER_CASES}" ${KELTO_TEST_TIMEOUT} "${labels}" "${lock}")
      # A script case fits a pipeline and runs its SQL on a server, taking
      # the servers in turn: it gets the time of a long case.
      _kelto_register_cases(${program} "${A_SERVER_CASES}" ${KELTO_LONG_TEST_TIMEOUT} "${labels}" "kelto_database_servers")
    else()
      _kelto_register_cases(${program} "" ${KELTO_TEST_TIMEOUT} "${labels}" "${lock}")
    endif()
  endforeach()
endfunction()
