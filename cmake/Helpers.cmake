# The test's own code unoptimized: most of a test source's compile time is
# spent generating its assertions' code (at -O0 in half the time -O1
# takes), and the code under test comes optimized from its library.
# Every test source also compiles with the two settings some test programs'
# libraries bring (GMime's _LARGEFILE64_SOURCE, re2's -pthread): the C
# library's headers read both, so one precompiled header serves every test.
function(ps_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0> -pthread)
  target_compile_definitions(${target} PRIVATE _LARGEFILE64_SOURCE)
endfunction()

# ps_test_precompiled_header(<target>)
# GoogleTest's header is most of what a test source parses: every test
# program reuses one precompiled copy of it (ps_gtest_pch, built with the
# test programs' own flags, so the compiler accepts it for each of them).
# A sanitizer build's flags differ per target; there the header is parsed.
function(ps_test_precompiled_header target)
  if(PS_SANITIZE OR PS_TSAN OR PS_FUZZ)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ps_gtest_pch)
  ps_precompiled_header_cache(${target})
endfunction()

# ccache caches a source compiled with a precompiled header only when told
# that the header's macros and time stamps may be trusted.
function(ps_precompiled_header_cache target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
  endif()
endfunction()

# ps_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable, registered with CTest as one test per binary so that
# "ctest -j" spreads the binaries over the cores.
function(ps_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  ps_test_compile_options(${name})
  ps_test_precompiled_header(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# ps_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir> [ITERATIONS <n>])
# A fuzz target exports LLVMFuzzerTestOneInput. With PS_FUZZ (clang) it links
# libFuzzer (the libraries it links are instrumented by the top-level
# PS_FUZZ flags); otherwise it links the standalone driver, which replays the
# seed corpus and a bounded number of mutations of it: that run is the smoke
# test every build takes (ITERATIONS mutations, 3000 unless told). Under the
# sanitizers any report fails the run. Where the build has its sanitized tree
# (PS_SANITIZER_RUNS), the smoke test runs that tree's copy, under
# AddressSanitizer and UBSan, and the plain copy is built only on request.
function(ps_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;ITERATIONS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_ITERATIONS)
    set(ARG_ITERATIONS 3000)
  endif()
  if(PS_SANITIZER_RUNS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(fuzz_environment "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;ASAN_OPTIONS=halt_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/fuzz/lsan.supp")
  if(PS_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer writes what it finds into its first corpus folder: a build
    # folder, so the seed corpus in the source tree stays as committed.
    set(found_dir ${CMAKE_BINARY_DIR}/fuzz/${name}.found)
    file(MAKE_DIRECTORY ${found_dir})
    add_test(NAME ${name}_smoke COMMAND ${name} -runs=20000 -max_total_time=20 ${found_dir} ${ARG_CORPUS})
    set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT 120 ENVIRONMENT "${fuzz_environment}")
  elseif(PS_SANITIZER_RUNS)
    target_link_libraries(${name} PRIVATE ps_fuzz_driver)
    # Seeds made into this build's folders are made into the sanitized tree's.
    string(REPLACE "${CMAKE_BINARY_DIR}" "${PS_SANITIZED_BINARY_DIR}" corpus "${ARG_CORPUS}")
    ps_sanitized_run(${name}_smoke TARGETS ${name} PROGRAM ${name} ARGS --iterations=${ARG_ITERATIONS} ${corpus}
                     LABELS fuzz TIMEOUT 300)
  else()
    target_link_libraries(${name} PRIVATE ps_fuzz_driver)
    add_test(NAME ${name}_smoke COMMAND ${name} --iterations=${ARG_ITERATIONS} ${ARG_CORPUS})
    set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT 120 ENVIRONMENT "${fuzz_environment}")
    ps_sanitized_run(${name}_smoke TARGETS ${name})
  endif()
endfunction()

# ps_sanitized_run(<test> TARGETS <targets...> [PROGRAM <target>] [ARGS <args...>]
#                  [LABELS <labels...>] [TIMEOUT <s>] [OPTIONS <sanitizer options>])
# A test of the default build that runs a program of the sanitized tree
# (build/sanitized: the targets it needs built with AddressSanitizer and
# UBSan, see cmake/SanitizedTree.cmake). In the default build it adds the
# test: PROGRAM (a target of that tree, named as in this one, or a path in
# that tree) with ARGS,
# which fails on its exit status or on any sanitizer report, leaks included
# unless OPTIONS turns them off (ASAN_OPTIONS entries, ":"-separated). In the
# sanitized tree it notes TARGETS for the tree's one build target
# (PS_DELIVERABLES stands for every program and library of bin/).
function(ps_sanitized_run test)
  cmake_parse_arguments(ARG "" "PROGRAM;TIMEOUT;OPTIONS" "TARGETS;ARGS;LABELS" ${ARGN})
  if(PS_SANITIZED_SUBTREE)
    set_property(GLOBAL APPEND PROPERTY PS_SANITIZED_TARGETS ${ARG_TARGETS})
    return()
  endif()
  if(NOT PS_SANITIZER_RUNS OR NOT ARG_PROGRAM)
    return()
  endif()
  if(TARGET ${ARG_PROGRAM})
    get_target_property(directory ${ARG_PROGRAM} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT directory)
      set(directory ${CMAKE_BINARY_DIR}/bin)
    endif()
    string(REPLACE "${CMAKE_BINARY_DIR}" "${PS_SANITIZED_BINARY_DIR}" directory "${directory}")
    set(program ${directory}/${ARG_PROGRAM})
  else()
    set(program ${PS_SANITIZED_BINARY_DIR}/${ARG_PROGRAM})  # a path in the sanitized tree
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  string(REPLACE ";" "|" arguments "${ARG_ARGS}")  # a test command cannot hold a list
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} "-DARGUMENTS=${arguments}"
                   -DREPORTS=${CMAKE_BINARY_DIR}/sanitizer-reports/${test} "-DOPTIONS=${ARG_OPTIONS}"
                   -DSUPPRESSIONS=${CMAKE_SOURCE_DIR}/tests/fuzz/lsan.supp
                   -DLIBRARIES=${PS_SANITIZED_BINARY_DIR}/bin
                   -P ${CMAKE_SOURCE_DIR}/cmake/SanitizedRun.cmake)
  set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "sanitized;${ARG_LABELS}")
endfunction()

# ps_filter_source_paths(<list variable> INCLUDE|EXCLUDE <regex>)
# Filters absolute paths by their path inside the source tree, written with a
# leading "/" ("/servertask/tests/x_test.cpp"): a checkout that itself lies
# under a folder named tests, fuzz or bench must build as any other.
function(ps_filter_source_paths list_var mode regex)
  set(kept "")
  foreach(path ${${list_var}})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    if("/${relative}" MATCHES "${regex}")
      set(matches TRUE)
    else()
      set(matches FALSE)
    endif()
    if((mode STREQUAL "INCLUDE" AND matches) OR (mode STREQUAL "EXCLUDE" AND NOT matches))
      list(APPEND kept ${path})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# ps_unity_sources(<target>)
# A library's sources compiled in batches of eight, one translation unit
# each: most of a library source's compile time is spent parsing the
# standard and platform headers it shares with its neighbours, so each
# batch parses them once (a source's file-local names must then differ from
# its neighbours'). PS_UNITY OFF compiles every source on its own (to check
# that each includes what it uses).
option(PS_UNITY "Compile the libraries' sources in batches" ON)
#
# ps_unity_sources(<target> [ALONE <file names...>]) compiles the files named
# after ALONE (by file name, any folder) on their own: the few whose
# file-local names, or whose system headers' macros, meet a neighbour's.
function(ps_unity_sources target)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  if(NOT PS_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_ALONE)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      get_filename_component(file_name ${source} NAME)
      if(file_name IN_LIST ARG_ALONE)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# ps_keep_resident(<target>)
# A shared library that brings in a GObject-based library (libgsf, GMime)
# stays loaded once loaded (-z nodelete): GLib's type registry outlives a
# dlclose, so a reloaded libgsf or GMime could not register its types again
# and the next document would crash the process. A later dlopen finds the
# resident copy and binds again.
function(ps_keep_resident target)
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()

# The precompiled header's own target, in the top folder (Helpers.cmake is
# included there): no folder's settings reach it.
if(NOT (PS_SANITIZE OR PS_TSAN OR PS_FUZZ))
  add_executable(ps_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/gtest_pch.cpp)
  target_link_libraries(ps_gtest_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  ps_test_compile_options(ps_gtest_pch)
  # Out of the program folder: it is no program of the product.
  set_target_properties(ps_gtest_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_precompile_headers(ps_gtest_pch PRIVATE <gtest/gtest.h>)
  ps_precompiled_header_cache(ps_gtest_pch)
endif()
