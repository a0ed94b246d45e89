# Where the tests find the product's DLP data files, and the external
# validator test library.
foreach(test_target varnex_match_validators_test varnex_match_entity_test varnex_match_fingerprint_test)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  endif()
endforeach()

# ThreadSanitizer: its own compile of the matching core, the searchers and
# the foundation sources they stand on (not varnex_internal).
if(NOT PS_SANITIZE AND NOT TARGET varnex_match_tsan_test)
  file(GLOB match_tsan_sources
       ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime/*.cpp ${CMAKE_SOURCE_DIR}/dlp/foundation/util/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/foundation/serdes/*.cpp ${CMAKE_SOURCE_DIR}/dlp/match/core/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/match/searchers/*.cpp ${CMAKE_SOURCE_DIR}/zed/ivarir/src/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/nvstore/src/*.cpp ${CMAKE_SOURCE_DIR}/dlp/policydata/src/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/api/file_type_names.cpp)
  add_executable(varnex_match_tsan_test ${match_tsan_sources} ${CMAKE_CURRENT_LIST_DIR}/match_concurrency_check.cpp)
  target_include_directories(varnex_match_tsan_test PRIVATE ${CMAKE_SOURCE_DIR}/dlp/foundation/include
                             ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime ${CMAKE_SOURCE_DIR}/dlp/match/include
                             ${CMAKE_SOURCE_DIR}/zed/ivarir/include ${CMAKE_SOURCE_DIR}/dlp/api/include
                             ${CMAKE_SOURCE_DIR}/dlp/nvstore/include ${CMAKE_SOURCE_DIR}/dlp/policydata/include)
  target_compile_options(varnex_match_tsan_test PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(varnex_match_tsan_test PRIVATE -fsanitize=thread)
  target_link_libraries(varnex_match_tsan_test PRIVATE PkgConfig::PCRE SQLite::SQLite3 GTest::gtest GTest::gtest_main
                        Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(varnex_match_tsan_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME varnex_match_tsan_test COMMAND varnex_match_tsan_test --gtest_brief=1)
  set_tests_properties(varnex_match_tsan_test PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()

# Fuzz target of the search-system configuration reader; without PS_FUZZ it
# replays its corpus through the standalone driver as a smoke test.
if(NOT TARGET varnex_match_fuzz_qxe_conf)
  ps_add_fuzzer(varnex_match_fuzz_qxe_conf
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_qxe_conf.cpp
    LIBS varnex_internal
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_qxe_conf)
endif()

# The external entity validator of the tests: a library of our own with the
# three entry points, and a folder where it sits beside a data file.
if(NOT TARGET qxe_vxe_dll_test)
  add_library(qxe_vxe_dll_test MODULE ${CMAKE_CURRENT_LIST_DIR}/vxe_test_library.c)
  set_target_properties(qxe_vxe_dll_test PROPERTIES OUTPUT_NAME qxe_vxe_dll PREFIX lib
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/vxe)
  if(TARGET varnex_match_vxe_test)
    add_dependencies(varnex_match_vxe_test qxe_vxe_dll_test)
    target_compile_definitions(varnex_match_vxe_test PRIVATE VXE_LIBRARY="$<TARGET_FILE:qxe_vxe_dll_test>")
  endif()
endif()
