# ps_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable, registered with CTest as one test per binary so that
# "ctest -j" spreads the binaries over the cores.
function(ps_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# ps_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A fuzz target exports LLVMFuzzerTestOneInput. With PS_FUZZ (clang) it links
# libFuzzer; otherwise it links the standalone driver, which replays the seed
# corpus and a bounded number of mutations of it: that run is the smoke test
# every build takes.
function(ps_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(PS_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_test(NAME ${name}_smoke COMMAND ${name} -runs=20000 -max_total_time=20 ${ARG_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE ps_fuzz_driver)
    add_test(NAME ${name}_smoke COMMAND ${name} --iterations=3000 ${ARG_CORPUS})
  endif()
  set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
