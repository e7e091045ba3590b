# Shared build helpers. Every folder uses these so that warnings, labels,
# sanitizers and fuzzing are set in one place.

# Warnings are errors only in the project's own builds (scripts/test turns
# KORVANE_WERROR on): a packager's build with another compiler or optimisation
# level must not fail on a new or false warning.
option(KORVANE_WERROR "Treat the project's warnings as errors" OFF)
set(KORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KORVANE_WERROR)
  list(APPEND KORVANE_WARNINGS -Werror)
endif()
# GCC 12 at -O3 reports overlapping copies, over-long reads and copies out of
# bounds inside libstdc++'s own code (string concatenation, comparing and
# copying vectors), which do not happen (GCC bugs 105329, 107852, 107986);
# those warnings are off for that compiler only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KORVANE_WARNINGS -Wno-restrict -Wno-stringop-overread -Wno-stringop-overflow -Wno-array-bounds)
endif()

if(KORVANE_FUZZ)
  set(KORVANE_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1)
  add_compile_options(${KORVANE_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# korvane_target(<target>): the project's own warnings on a target.
function(korvane_target target)
  target_compile_options(${target} PRIVATE ${KORVANE_WARNINGS})
endfunction()

# korvane_test(<name> LABEL <unit|tool|gui|root> SOURCES ... [LIBS ...] [TIMEOUT s])
# A GoogleTest executable registered with ctest under one label. Not built in
# the fuzz build. Tests run with the source tree in KORVANE_SOURCE_DIR and the
# build tree in KORVANE_BINARY_DIR, so they can find fixtures and built tools.
function(korvane_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(KORVANE_FUZZ)
    return()
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "korvane_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  korvane_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_LABEL STREQUAL "root")
    add_test(NAME ${name} COMMAND ${KORVANE_ROOT_TEST_LOCK} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE 77
    ENVIRONMENT "KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVANE_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;TZ=UTC;LC_ALL=C.UTF-8")
  if(T_LABEL STREQUAL "root")
    korvane_root_test(${name} ${T_TIMEOUT})
  endif()
endfunction()

# Root tests attach loop devices, watch the machine's disks change and log in
# as the sudo test user, so they never run beside each other: within one ctest
# run through the resource lock, across runs (two build trees or clones side
# by side) through the lock file that KORVANE_ROOT_TEST_LOCK holds while the
# test runs. A root test's command is therefore
#   ${KORVANE_ROOT_TEST_LOCK} <program> [arguments...]
set(KORVANE_ROOT_TEST_LOCK ${CMAKE_CURRENT_LIST_DIR}/root-test-lock)
# How long a root test may wait for another run's root test to finish, on top
# of its own time.
set(KORVANE_ROOT_TEST_WAIT 600)

# korvane_root_test(<test> <timeout>): the properties of a root test whose
# command starts with KORVANE_ROOT_TEST_LOCK; <timeout> is its own time.
function(korvane_root_test test timeout)
  math(EXPR total "${timeout} + ${KORVANE_ROOT_TEST_WAIT}")
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK machine_disks TIMEOUT ${total})
endfunction()

# korvane_fuzz(<name> SOURCES ... [LIBS ...] [SECONDS n])
# A libFuzzer target (LLVMFuzzerTestOneInput). Built only with KORVANE_FUZZ,
# and registered with ctest under the label "fuzz" for a bounded run.
function(korvane_fuzz name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVANE_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# korvane_benchmark(<name> SOURCES ... [LIBS ...])
# A benchmark program: Google Benchmark or a plain main that prints numbers.
# Built, never run by ctest.
function(korvane_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVANE_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  korvane_target(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
endfunction()

# The programs the installer puts in place, named once for the whole build:
# the four root tools of the support folder, in the order the application
# checks and installs them, and (on Linux) the project's own disk commands,
# of which whatever the build has goes to /usr/local/sbin.
set(KORVANE_SUPPORT_TOOLS Extentor Slabshift Mapwright Tablewright)
if(APPLE)
  set(KORVANE_PLATFORM_COMMANDS)
else()
  set(KORVANE_PLATFORM_COMMANDS disktool diskutil fsck_hfs newfs_hfs newfs_msdos)
endif()
