# The DLP engine's concurrency checks under ThreadSanitizer and
# AddressSanitizer (included from dlp/CMakeLists.txt after the library).
#
# The library's sources are compiled once per sanitizer, in the library's
# own batches (ps_unity_sources), as a static library of their own (the
# sanitizer must see the library's code, not only the test's), and every
# check links it; the ThreadSanitizer checks share one program, each run on
# its own (a test per check, with its own filter), so no check shares a
# process with another.
if(NOT TARGET varnex_objects)
  return()
endif()
# Where the whole build is instrumented (and in the sanitized tree, which
# the default build's address-sanitizer check runs), the library itself is
# the address-sanitized one; ThreadSanitizer cannot join it.
set(varnex_address_check_sources ${CMAKE_SOURCE_DIR}/dlp/api/tests/api_concurrency_check.cpp)
if(PS_SANITIZE)
  add_executable(varnex_api_address_sanitizer_check ${varnex_address_check_sources})
  target_include_directories(varnex_api_address_sanitizer_check PRIVATE ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime
      ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime/tests ${CMAKE_SOURCE_DIR}/dlp/match/tests ${CMAKE_SOURCE_DIR}/zed/ivarir/tests)
  target_compile_definitions(varnex_api_address_sanitizer_check PRIVATE VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp"
      QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" VARNEX_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol")
  target_link_libraries(varnex_api_address_sanitizer_check PRIVATE varnex_internal GTest::gtest GTest::gtest_main)
  set_target_properties(varnex_api_address_sanitizer_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(varnex_api_address_sanitizer_check varnex_kvpe_pol)
  add_test(NAME varnex_api_address_sanitizer_test COMMAND varnex_api_address_sanitizer_check --gtest_brief=1)
  set_tests_properties(varnex_api_address_sanitizer_test PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  ps_sanitized_run(varnex_api_address_sanitizer_test TARGETS varnex_api_address_sanitizer_check)
  return()
endif()

get_target_property(varnex_sanitized_sources varnex_objects SOURCES)
get_target_property(varnex_sanitized_includes varnex_objects INCLUDE_DIRECTORIES)
set(varnex_sanitizer_test_includes ${varnex_sanitized_includes} ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime
    ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime/tests ${CMAKE_SOURCE_DIR}/dlp/match/tests
    ${CMAKE_SOURCE_DIR}/zed/ivarir/tests)
set(varnex_sanitizer_definitions VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp"
    QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" VARNEX_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol")
# Line tables are enough for the sanitizers' reports; unoptimized, as in the
# sanitized tree: every access stays a load or a store the sanitizer checks,
# the copy compiles in half the time, and the checks take seconds either way.
set(varnex_sanitizer_compile -fno-omit-frame-pointer -O0 -g1)

# The address-sanitized copy only where no sanitized tree runs the check.
set(varnex_sanitizers thread)
if(NOT PS_SANITIZER_RUNS)
  list(APPEND varnex_sanitizers address)
endif()
foreach(sanitizer ${varnex_sanitizers})
  set(library varnex_${sanitizer}_sanitized)
  add_library(${library} STATIC ${varnex_sanitized_sources})
  ps_unity_sources(${library})
  target_include_directories(${library} PUBLIC ${varnex_sanitized_includes})
  target_compile_options(${library} PUBLIC -fsanitize=${sanitizer} ${varnex_sanitizer_compile})
  target_link_options(${library} PUBLIC -fsanitize=${sanitizer})
  target_link_libraries(${library} PUBLIC PkgConfig::PCRE SQLite::SQLite3 EXPAT::EXPAT Threads::Threads
                        ${CMAKE_DL_LIBS})
endforeach()

# name of the test | gtest filter of its check (one source each, below)
set(varnex_tsan_checks
    "dlp_runtime_tsan_test|DlpRuntimeConcurrency.*"
    "varnex_match_tsan_test|MatchConcurrency.*"
    "varnex_engine_tsan_test|Concurrency.*"
    "varnex_api_thread_sanitizer_test|ApiConcurrency.*")
add_executable(varnex_tsan_checks
  ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime/tests/dlp_runtime_concurrency_check.cpp
  ${CMAKE_SOURCE_DIR}/dlp/match/tests/match_concurrency_check.cpp
  ${CMAKE_SOURCE_DIR}/zed/ivarir/tests/engine_concurrency_test.cpp
  ${CMAKE_SOURCE_DIR}/dlp/api/tests/api_concurrency_check.cpp)
set(varnex_sanitizer_programs varnex_tsan_checks)
if(PS_SANITIZER_RUNS)
  ps_sanitized_run(varnex_api_address_sanitizer_test PROGRAM tests/varnex_api_address_sanitizer_check ARGS --gtest_brief=1)
else()
  add_executable(varnex_api_address_sanitizer_check ${varnex_address_check_sources})
  list(APPEND varnex_sanitizer_programs varnex_api_address_sanitizer_check)
endif()
foreach(program ${varnex_sanitizer_programs})
  target_include_directories(${program} PRIVATE ${varnex_sanitizer_test_includes})
  target_compile_definitions(${program} PRIVATE ${varnex_sanitizer_definitions})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${program} varnex_kvpe_pol)
endforeach()
target_link_libraries(varnex_tsan_checks PRIVATE varnex_thread_sanitized GTest::gtest GTest::gtest_main)
if(TARGET varnex_api_address_sanitizer_check)
  target_link_libraries(varnex_api_address_sanitizer_check PRIVATE varnex_address_sanitized GTest::gtest
                        GTest::gtest_main)
  add_test(NAME varnex_api_address_sanitizer_test COMMAND varnex_api_address_sanitizer_check --gtest_brief=1)
  set_tests_properties(varnex_api_address_sanitizer_test PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endif()

foreach(check ${varnex_tsan_checks})
  string(REPLACE "|" ";" parts "${check}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME ${name} COMMAND varnex_tsan_checks --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endforeach()
