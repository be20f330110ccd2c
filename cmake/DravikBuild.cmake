# Compiler flags, sanitizers and the helpers every folder uses.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Warnings stop the builds the tests run (tools/test), so the code stays warning-free; never a user's
# or packager's build, which another compiler or optimisation level may warn in where ours did not.
# The fuzz and annotation builds use clang, whose warnings differ.
option(DRAVIK_WERROR "Treat compiler warnings as errors (the test builds)" OFF)
if(DRAVIK_WERROR AND NOT DRAVIK_FUZZ AND NOT DRAVIK_THREAD_SAFETY)
  add_compile_options(-Werror)
endif()
if(DRAVIK_THREAD_SAFETY)
  # Clang checks the locks named by base/common/ZUThreadAnnotations.h; a broken rule stops the build.
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()
if(DRAVIK_SANITIZE STREQUAL "thread")
  # GCC warns that TSan does not model standalone fences (used inside concurrentqueue).
  add_compile_options(-Wno-error=tsan -Wno-tsan)
endif()

# lld links the sanitizer builds' executables, each carrying hundreds of megabytes of debug
# information, several times faster than GNU ld; GNU ld stays where lld is not installed.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" DRAVIK_HAVE_LLD)
if(DRAVIK_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
  if(DRAVIK_SANITIZE)
    # Two hundred test programs each carry their debug information: compressed, a build needs
    # gigabytes less disk, and the symbolizer and debugger read it as it is.
    add_link_options(-Wl,--compress-debug-sections=zlib)
  endif()
endif()

if(DRAVIK_FUZZ)
  # Coverage for libFuzzer in every library; the targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(DRAVIK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(DRAVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(DRAVIK_SANITIZE STREQUAL "address")
  # Every test case starts its program anew, over a thousand times a run: as position-dependent
  # executables the address-sanitizer build skips relocating the two million pointers (mostly the
  # sanitizers' own tables) that a large test program holds at each start.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(DRAVIK_SANITIZE STREQUAL "thread")
  # ThreadSanitizer needs the classic address-space layout: its tests, and the listing of their
  # cases, run with randomisation turned off.
  find_program(DRAVIK_SETARCH setarch REQUIRED)
  set(DRAVIK_TEST_LAUNCHER ${DRAVIK_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
endif()

# dravik_library(NAME SOURCES... [LIBS ...])
# Headers are reachable only by their path from src/ ("engine/deck/CSoundSource.h").
function(dravik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# dravik_test(NAME SOURCES... LIBS ... [TSAN] [SERIAL] [PACED] [CASES_APART] [LABELS ...] [TIMEOUT seconds])
# TSAN: also built and run in the ThreadSanitizer build (the threaded core).
# In the thread build only TSAN tests exist.
# TIMEOUT: for tests whose real work outlasts the hang guard that ctest is given.
# SERIAL: run alone, for windows that need the keyboard focus of the shared test display, and for
# devices timed against a paced reader, whose count another test's real-time threads would upset.
# PACED: measures to the frame what the program's real-time threads play into a paced card; such
# tests run one at a time, beside the others: several programs' real-time threads and card readers
# at once hold each other off, as on no user's machine.
# CASES_APART: each case in a program of its own even in tools/test's whole run, for programs
# whose libraries cannot be torn down and started again within one process.
function(dravik_test name)
  cmake_parse_arguments(ARG "TSAN;SERIAL;PACED;CASES_APART" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(DRAVIK_SANITIZE STREQUAL "thread" AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} dravik_test_support GTest::gtest GTest::gmock)
  # GCC 12 at -O2 and above takes a string prepended to another ("x" + std::to_string(i))
  # for an overlapping copy (a false positive); tests build strings that way freely.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  set(properties ENVIRONMENT "DRAVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_PACED)
    list(APPEND properties RESOURCE_LOCK paced_card)
  endif()
  if(DRAVIK_TEST_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${DRAVIK_TEST_LAUNCHER}")
  endif()
  # The cases are listed right after each link, in parallel with the rest of the build, rather
  # than one program after another when ctest starts. Listing a sanitizer build's tests can take
  # seconds on a busy machine. ctest registers them (DravikRegisterTests.cmake): one test per case,
  # or, in tools/test's whole run, per suite.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.txt")
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${list_file}"
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${name}>" -D "LAUNCHER=${DRAVIK_TEST_LAUNCHER}"
      -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "OUTPUT=${list_file}"
      -P "${PROJECT_SOURCE_DIR}/cmake/DravikListTests.cmake"
    VERBATIM)
  if(DRAVIK_SANITIZE STREQUAL "thread")
    set(costs "${PROJECT_SOURCE_DIR}/tools/test-costs/tsan.txt")
  else()
    set(costs "${PROJECT_SOURCE_DIR}/tools/test-costs/asan.txt")
  endif()
  set(quoted "")
  foreach(word IN LISTS properties)
    string(APPEND quoted " [==[${word}]==]")
  endforeach()
  set(launcher "")
  foreach(word IN LISTS DRAVIK_TEST_LAUNCHER)
    string(APPEND launcher " [==[${word}]==]")
  endforeach()
  set(apart "")
  if(ARG_CASES_APART)
    set(apart CASES_APART)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${list_file}]==])\n"
    "  include([==[${PROJECT_SOURCE_DIR}/cmake/DravikRegisterTests.cmake]==])\n"
    "  dravik_register_tests([==[${list_file}]==] WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "    COSTS [==[${costs}]==] ${apart} LAUNCHER${launcher} PROPERTIES${quoted})\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# dravik_wx_target(TARGET COMPONENTS...): an interface target carrying wxWidgets'
# include folders, definitions and libraries, so that they reach every user.
function(dravik_wx_target target)
  if(TARGET ${target})
    return()
  endif()
  find_package(wxWidgets REQUIRED COMPONENTS ${ARGN})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${target} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(${target} INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(${target} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()
