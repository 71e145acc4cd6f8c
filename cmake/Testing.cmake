find_package(GTest REQUIRED)

# Test programs labelled "threads" are also built and run under ThreadSanitizer;
# this target builds just them (dev.sh builds it in the thread-sanitizer folder).
add_custom_target(vantrel_thread_tests)

# vantrel_add_test(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...] [DEPENDS target ...])
# Builds a GoogleTest program under build/tests/<folder of the calling CMakeLists>
# and registers it with CTest as one test of the same name.
# DEPENDS names targets the program needs at run time (the host, a plugin, the emulator).
function(vantrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${rel})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${rel})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    if("threads" IN_LIST T_LABELS)
      add_dependencies(vantrel_thread_tests ${name})
      if(T_DEPENDS)
        add_dependencies(vantrel_thread_tests ${T_DEPENDS})
      endif()
    endif()
  endif()
endfunction()
