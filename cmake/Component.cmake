# Every test has a time limit in seconds, so that one that hangs fails with its name instead of
# holding the run; the suites that install the system, start whole services or load one have the
# longer. Both leave room for a machine busy with other work.
set(MORVANE_TEST_TIMEOUT 300)
set(MORVANE_LONG_TEST_TIMEOUT 1200)

# morvane_test_program(PROGRAM [LONG] [LONG_TESTS suite...])
# The tests of PROGRAM, discovered by CTest, each with its time limit: all of them (LONG) or the
# LONG_TESTS suites (parameterised ones too) the longer one.
function(morvane_test_program program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LONG" "" "LONG_TESTS")
  # Listing the tests of a sanitizer build on a loaded machine takes more than CMake's 5 s.
  set(discovery ${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  if(arg_LONG OR NOT arg_LONG_TESTS)
    set(timeout ${MORVANE_TEST_TIMEOUT})
    if(arg_LONG)
      set(timeout ${MORVANE_LONG_TEST_TIMEOUT})
    endif()
    gtest_discover_tests(${discovery} PROPERTIES TIMEOUT ${timeout})
    return()
  endif()
  list(TRANSFORM arg_LONG_TESTS PREPEND "*")
  list(TRANSFORM arg_LONG_TESTS APPEND ".*")
  list(JOIN arg_LONG_TESTS ":" long)
  gtest_discover_tests(${discovery} TEST_FILTER "-${long}"
                       PROPERTIES TIMEOUT ${MORVANE_TEST_TIMEOUT})
  gtest_discover_tests(${discovery} TEST_FILTER "${long}"
                       PROPERTIES TIMEOUT ${MORVANE_LONG_TEST_TIMEOUT})
endfunction()

# morvane_component(NAME LINKS dep... [FOLDERS folder...] [EXCLUDE regex...]
#                   [LONG_TESTS suite...])
# A component folder: its *.cpp and those of its FOLDERS (modules grouped by concern) form
# library NAME, less the EXCLUDE matches (such as a program's main); its tests/*.cpp form the
# test program NAME_tests, discovered by CTest, the LONG_TESTS suites with the longer limit.
function(morvane_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS;FOLDERS;EXCLUDE;LONG_TESTS")
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder ${arg_FOLDERS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  foreach(pattern ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} platform_testing GTest::gtest_main
                                                GTest::gmock)
    morvane_test_program(${name}_tests LONG_TESTS ${arg_LONG_TESTS})
  endif()
endfunction()
