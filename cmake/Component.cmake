# morvane_component(NAME LINKS dep... [FOLDERS folder...] [EXCLUDE regex...])
# A component folder: its *.cpp and those of its FOLDERS (modules grouped by concern) form
# library NAME, less the EXCLUDE matches (such as a program's main); its tests/*.cpp form the
# test program NAME_tests, discovered by CTest.
function(morvane_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS;FOLDERS;EXCLUDE")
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
    # Listing the tests of a sanitizer build on a loaded machine takes more than CMake's 5 s.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
endfunction()
