# Run after each link of a test program (cmake -P): lists its cases into a file that
# DravikRegisterTests.cmake turns into ctest's tests when ctest starts.
#   EXECUTABLE  the test program       LAUNCHER  what runs it (setarch in the thread build)
#   WORKING_DIRECTORY                  OUTPUT    the list written: the program, then Suite.Case lines
# No time limit: on a loaded machine a sanitizer build's program can take minutes just to start,
# and a limit here would stop the whole build.
execute_process(
  COMMAND ${LAUNCHER} "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${EXECUTABLE} failed (${result}):\n${listing}")
endif()

# GoogleTest prints "Suite." (a comment may follow) and under it "  Case" lines; a parameterised
# case carries its value as a comment ("  Case/0  # GetParam() = false").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(cases "")
set(suite "")
foreach(line IN LISTS listing)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
    string(APPEND cases "${suite}.${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.new" "${EXECUTABLE}\n${cases}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
