# The libFuzzer targets. libFuzzer needs clang while the main build uses g++: tools/fuzz builds
# them in a clang build folder of its own with MORVANE_FUZZERS on, where every library carries
# the fuzzer's coverage instrumentation and the sanitizers. The main build runs that script as
# tests: one that builds the fuzzers, then one per fuzzer for a bounded time from its seeds.
option(MORVANE_FUZZERS "Build the libFuzzer targets (clang only)" OFF)
# How long each fuzzer runs in the test command.
set(MORVANE_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzzer runs in the test command")

if(MORVANE_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVANE_FUZZERS needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
elseif(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(MORVANE_FUZZ_BUILD ${CMAKE_BINARY_DIR}/clang-fuzz)
  add_test(NAME fuzzers_build COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz -b ${MORVANE_FUZZ_BUILD}
                                      --build-only)
  set_tests_properties(fuzzers_build PROPERTIES LABELS fuzz TIMEOUT 1800
                                                FIXTURES_SETUP fuzzers)
endif()

# morvane_fuzzer(NAME LINKS dep...)
# The fuzzer NAME from fuzz/NAME.cpp of the calling folder, with its seeds in fuzz/corpus/NAME/;
# its test, NAME without the trailing "er", runs it for MORVANE_FUZZ_SECONDS.
function(morvane_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS")
  if(MORVANE_FUZZERS)
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
  elseif(MORVANE_FUZZ_BUILD)
    string(REGEX REPLACE "er$" "" test ${name})
    add_test(NAME ${test} COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz -b ${MORVANE_FUZZ_BUILD} --no-build
                                  ${name} ${MORVANE_FUZZ_SECONDS})
    math(EXPR timeout "${MORVANE_FUZZ_SECONDS} + 120")
    set_tests_properties(${test} PROPERTIES LABELS fuzz TIMEOUT ${timeout} FIXTURES_REQUIRED fuzzers)
  endif()
endfunction()
