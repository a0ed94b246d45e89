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

# ps_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir> [ITERATIONS <n>])
# A fuzz target exports LLVMFuzzerTestOneInput. With PS_FUZZ (clang) it links
# libFuzzer (the libraries it links are instrumented by the top-level
# PS_FUZZ flags); otherwise it links the standalone driver, which replays the
# seed corpus and a bounded number of mutations of it: that run is the smoke
# test every build takes (ITERATIONS mutations, 3000 unless told). Under the
# sanitizers any report fails the run.
function(ps_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;ITERATIONS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_ITERATIONS)
    set(ARG_ITERATIONS 3000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(PS_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # libFuzzer writes what it finds into its first corpus folder: a build
    # folder, so the seed corpus in the source tree stays as committed.
    set(found_dir ${CMAKE_BINARY_DIR}/fuzz/${name}.found)
    file(MAKE_DIRECTORY ${found_dir})
    add_test(NAME ${name}_smoke COMMAND ${name} -runs=20000 -max_total_time=20 ${found_dir} ${ARG_CORPUS})
  else()
    target_link_libraries(${name} PRIVATE ps_fuzz_driver)
    add_test(NAME ${name}_smoke COMMAND ${name} --iterations=${ARG_ITERATIONS} ${ARG_CORPUS})
  endif()
  set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT 120
                       ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;ASAN_OPTIONS=halt_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/fuzz/lsan.supp")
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

# ps_keep_resident(<target>)
# A shared library that brings in a GObject-based library (libgsf, GMime)
# stays loaded once loaded (-z nodelete): GLib's type registry outlives a
# dlclose, so a reloaded libgsf or GMime could not register its types again
# and the next document would crash the process. A later dlopen finds the
# resident copy and binds again.
function(ps_keep_resident target)
  target_link_options(${target} PRIVATE -Wl,-z,nodelete)
endfunction()
