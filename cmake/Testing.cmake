find_package(GTest REQUIRED)

# Test programs labelled "threads" are also built and run under ThreadSanitizer;
# this target builds just them (dev.sh builds it in the thread-sanitizer folder).
add_custom_target(vantrel_thread_tests)

# Time bounds of the tests: a plain bound (an idle machine, a plain build) times
# the run's factor, the sanitizer's slowdown times VANTREL_TEST_TIME_FACTOR.
# The test programs read the variable when they run (tests/support/time_bound.h);
# the CTest entries' limits take it here, when cmake configures (dev.sh configures
# before every run). It is a positive number, such as 3 or 1.5.
if(VANTREL_SANITIZE MATCHES "thread")
  set(VANTREL_TEST_SANITIZER_FACTOR 6)
elseif(VANTREL_SANITIZE MATCHES "address")
  set(VANTREL_TEST_SANITIZER_FACTOR 3)
else()
  set(VANTREL_TEST_SANITIZER_FACTOR 1)
endif()
set(VANTREL_TEST_TIME_FACTOR "$ENV{VANTREL_TEST_TIME_FACTOR}")
if(VANTREL_TEST_TIME_FACTOR STREQUAL "")
  set(VANTREL_TEST_TIME_FACTOR 1)
endif()
if(NOT VANTREL_TEST_TIME_FACTOR MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  message(FATAL_ERROR "VANTREL_TEST_TIME_FACTOR=${VANTREL_TEST_TIME_FACTOR} is not a positive number")
endif()
# The factor in thousandths (at least 1), for cmake's integer arithmetic.
string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _vantrel_thousandths)
math(EXPR VANTREL_TEST_FACTOR_THOUSANDTHS "${CMAKE_MATCH_1} * 1000 + 1${_vantrel_thousandths} - 1000")
if(VANTREL_TEST_FACTOR_THOUSANDTHS LESS 1)
  message(FATAL_ERROR "VANTREL_TEST_TIME_FACTOR=${VANTREL_TEST_TIME_FACTOR} is not a positive number")
endif()
message(STATUS "Test time factor: sanitizer ${VANTREL_TEST_SANITIZER_FACTOR} x VANTREL_TEST_TIME_FACTOR ${VANTREL_TEST_TIME_FACTOR}")

# Linked into every test program: the waits scale their bounds there, the
# waits for child processes kill a child that outlives its bound, the threads a
# test starts are joined on every path, and what hosts make anew is removed
# until it is gone.
add_library(vantrel_test_bounds STATIC ${PROJECT_SOURCE_DIR}/tests/support/time_bound.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/child_wait.cpp ${PROJECT_SOURCE_DIR}/tests/support/scoped_threads.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/remove_until_gone.cpp)
target_link_libraries(vantrel_test_bounds PUBLIC GTest::gtest)
target_include_directories(vantrel_test_bounds PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vantrel_test_bounds PRIVATE VANTREL_TEST_SANITIZER_FACTOR=${VANTREL_TEST_SANITIZER_FACTOR})

# vantrel_add_preload_library(<target> <sources>...)
# A shared library in build/lib that tests preload into plain and sanitized
# programs alike (and into the programs they start): never instrumented, it
# links no sanitizer runtime (the sanitized program brings its own), and it is
# bound to its own definitions, so that a program exporting its symbols (the
# host) cannot replace its copies of library templates with instrumented ones
# that would run before the sanitizer is ready.
function(vantrel_add_preload_library target)
  add_library(${target} SHARED ${ARGN})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(${target} PRIVATE -fno-sanitize=all)
  target_link_options(${target} PRIVATE -fno-sanitize=all -Wl,-Bsymbolic)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    CXX_VISIBILITY_PRESET hidden)
endfunction()

# A CTest limit of `plain` seconds times the run's factor, rounded up.
function(_vantrel_scaled_timeout out plain)
  math(EXPR scaled "(${plain} * ${VANTREL_TEST_SANITIZER_FACTOR} * ${VANTREL_TEST_FACTOR_THOUSANDTHS} + 999) / 1000")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# vantrel_add_test(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...] [DEPENDS target ...]
#                  [TIMEOUT seconds] [STATE] [PIECES <key>=<gtest filter> ...])
# Builds a GoogleTest program under build/tests/<folder of the calling CMakeLists>
# and registers it with CTest as a test of the same name.
# DEPENDS names targets the program needs at run time (the host, a plugin, the emulator).
# PIECES splits a long program into CTest entries that ctest runs side by side:
# <name>_<key> runs the tests its filter matches (positive patterns only), and
# <name> runs every test no piece names, so a test added later still runs.
# STATE gives every entry an emulator state file of its own
# (VANTREL_EMULATOR_STATE=<build folder>/<entry>.state), so entries share no device.
# TIMEOUT is each entry's plain limit (600 s unless given), scaled like every bound of the tests.
function(vantrel_add_test name)
  cmake_parse_arguments(T "STATE" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;DEPENDS;PIECES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantrel_test_bounds GTest::gtest GTest::gtest_main GTest::gmock
    Threads::Threads)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${rel})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(named "")
  foreach(piece ${T_PIECES})
    if(NOT piece MATCHES "^([A-Za-z0-9_]+)=([^-]+)$")
      message(FATAL_ERROR "${name}: piece '${piece}' is not <key>=<positive gtest filter>")
    endif()
    _vantrel_test_entry(${name}_${CMAKE_MATCH_1} ${name} ${rel} --gtest_filter=${CMAKE_MATCH_2})
    if(named)
      string(APPEND named ":")
    endif()
    string(APPEND named "${CMAKE_MATCH_2}")
  endforeach()
  if(named)
    _vantrel_test_entry(${name} ${name} ${rel} --gtest_filter=-${named})
  else()
    _vantrel_test_entry(${name} ${name} ${rel})
  endif()
  if("threads" IN_LIST T_LABELS)
    add_dependencies(vantrel_thread_tests ${name})
    if(T_DEPENDS)
      add_dependencies(vantrel_thread_tests ${T_DEPENDS})
    endif()
  endif()
endfunction()

# One CTest entry of vantrel_add_test's program: its arguments follow; the
# limit, environment, state file and labels are the caller's (T_*).
function(_vantrel_test_entry entry program rel)
  add_test(NAME ${entry} COMMAND ${program} ${ARGN} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${rel})
  set(env ${T_ENV})
  if(T_STATE)
    list(APPEND env VANTREL_EMULATOR_STATE=${CMAKE_CURRENT_BINARY_DIR}/${entry}.state)
  endif()
  _vantrel_scaled_timeout(timeout ${T_TIMEOUT})
  set_tests_properties(${entry} PROPERTIES TIMEOUT ${timeout})
  if(env)
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_LABELS)
    set_tests_properties(${entry} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
