# Where the engine tests find the product's DLP data files.
foreach(test_target varnex_engine_policy_test varnex_engine_concurrency_test)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  endif()
endforeach()

# ThreadSanitizer: the engine's concurrency test over the same sanitizer
# compile of the library's sources as the matching core's check.
if(TARGET varnex_match_tsan_test AND NOT TARGET varnex_engine_tsan_test)
  get_target_property(engine_tsan_sources varnex_match_tsan_test SOURCES)
  list(FILTER engine_tsan_sources EXCLUDE REGEX "match_concurrency_check")
  get_target_property(engine_tsan_includes varnex_match_tsan_test INCLUDE_DIRECTORIES)
  add_executable(varnex_engine_tsan_test ${engine_tsan_sources} ${CMAKE_CURRENT_LIST_DIR}/engine_concurrency_test.cpp)
  target_include_directories(varnex_engine_tsan_test PRIVATE ${engine_tsan_includes})
  target_compile_definitions(varnex_engine_tsan_test PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  target_compile_options(varnex_engine_tsan_test PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(varnex_engine_tsan_test PRIVATE -fsanitize=thread)
  target_link_libraries(varnex_engine_tsan_test PRIVATE PkgConfig::PCRE SQLite::SQLite3 GTest::gtest GTest::gtest_main
                        Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(varnex_engine_tsan_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME varnex_engine_tsan_test COMMAND varnex_engine_tsan_test --gtest_brief=1)
  set_tests_properties(varnex_engine_tsan_test PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
