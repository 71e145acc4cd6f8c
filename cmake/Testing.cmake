find_package(GTest REQUIRED)

# Test programs labelled "threads" are also built and run under ThreadSanitizer;
# this target builds just them (dev.sh builds it in the thread-sanitizer folder).
add_custom_target(vantrel_thread_tests)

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
# TIMEOUT is each entry's limit (600 s unless given).
function(vantrel_add_test name)
  cmake_parse_arguments(T "STATE" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;DEPENDS;PIECES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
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
  set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(env)
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_LABELS)
    set_tests_properties(${entry} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
