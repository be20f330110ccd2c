# Included by ctest for each test program (dravik_test): registers its listed cases.
#
# Each case is its own test, "Suite.Case", unless DRAVIK_TEST_GROUPS is set in the environment
# (tools/test's whole run of the ASan build): then each suite's cases run together in one process,
# the test "Suite.*". Starting a sanitizer build's program and LeakSanitizer's check at its exit
# cost about a second, more than most cases take; a suite's cases share the one start. The cases
# named in the costs file (ten seconds and more) stay tests of their own, so that ctest can start
# them first and spread them over the cores. GoogleTest prints each case's name and verdict.
include_guard(GLOBAL)
cmake_policy(VERSION 3.25)

function(dravik_register_tests list_file)
  cmake_parse_arguments(ARG "CASES_APART" "WORKING_DIRECTORY;COSTS" "LAUNCHER;PROPERTIES" ${ARGN})
  file(STRINGS "${list_file}" lines)
  list(POP_FRONT lines executable)
  set(run ${ARG_LAUNCHER} "${executable}" --gtest_also_run_disabled_tests)

  if("$ENV{DRAVIK_TEST_GROUPS}" STREQUAL "" OR ARG_CASES_APART)
    foreach(case IN LISTS lines)
      add_test("${case}" ${run} "--gtest_filter=${case}")
      set_tests_properties("${case}" PROPERTIES WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ARG_PROPERTIES})
    endforeach()
    return()
  endif()

  set(long "")
  if(EXISTS "${ARG_COSTS}")
    file(STRINGS "${ARG_COSTS}" costs)
    foreach(entry IN LISTS costs)
      string(REGEX REPLACE " .*" "" name "${entry}")
      list(APPEND long "${name}")
    endforeach()
  endif()
  set(suites "")
  foreach(case IN LISTS lines)
    string(REGEX REPLACE "\\..*" "" suite "${case}")
    if(case IN_LIST long)
      add_test("${case}" ${run} "--gtest_filter=${case}")
      set_tests_properties("${case}" PROPERTIES WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" ${ARG_PROPERTIES})
      string(APPEND "alone_${suite}" ":${case}")
    else()
      list(APPEND suites "${suite}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite IN LISTS suites)
    set(filter "${suite}.*")
    if(DEFINED "alone_${suite}")
      string(SUBSTRING "${alone_${suite}}" 1 -1 alone)
      string(APPEND filter "-${alone}")
    endif()
    # A skipped case does not skip the rest: no skip expression here.
    add_test("${suite}.*" ${run} "--gtest_filter=${filter}")
    set_tests_properties("${suite}.*" PROPERTIES WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" ${ARG_PROPERTIES})
  endforeach()
endfunction()
