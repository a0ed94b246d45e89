# The shipped predefined policy that the identifier tables must agree with.
target_compile_definitions(varnex_api_tables_test PRIVATE VARNEX_ZRN_DATA_DIR="${CMAKE_SOURCE_DIR}/data/zrn")

# The host's road: a program that links nothing of the library and loads
# libvarnex.so the way the filtering library does.
ps_add_gtest(varnex_api_host_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_host_road.cpp LIBS ${CMAKE_DL_LIBS})
target_include_directories(varnex_api_host_road_test PRIVATE
  ${CMAKE_SOURCE_DIR}/dlp/api/include ${CMAKE_SOURCE_DIR}/dlp/policydata/include ${CMAKE_SOURCE_DIR}/zed/ivarir/include
  ${CMAKE_SOURCE_DIR}/dlp/foundation/include)
target_compile_definitions(varnex_api_host_road_test PRIVATE VARNEX_LIBRARY="$<TARGET_FILE:varnex>"
  VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" VARNEX_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol")
add_dependencies(varnex_api_host_road_test varnex varnex_kvpe_pol)

# The interface under ThreadSanitizer and AddressSanitizer: their own compile
# of the library's sources (not varnex_internal).
if(NOT PS_SANITIZE)
  file(GLOB_RECURSE api_sanitizer_sources
       ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime/*.cpp ${CMAKE_SOURCE_DIR}/dlp/foundation/util/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/foundation/serdes/*.cpp ${CMAKE_SOURCE_DIR}/dlp/match/core/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/match/searchers/*.cpp ${CMAKE_SOURCE_DIR}/zed/ivarir/src/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/nvstore/src/*.cpp ${CMAKE_SOURCE_DIR}/dlp/policydata/src/*.cpp
       ${CMAKE_SOURCE_DIR}/dlp/xmlpolicy/*.cpp ${CMAKE_SOURCE_DIR}/dlp/api/*.cpp)
  list(FILTER api_sanitizer_sources EXCLUDE REGEX "/(tests|fuzz|bench)/")
  foreach(sanitizer thread address)
    set(api_sanitizer_test varnex_api_${sanitizer}_sanitizer_test)
    add_executable(${api_sanitizer_test} ${api_sanitizer_sources} ${CMAKE_CURRENT_LIST_DIR}/api_concurrency_check.cpp)
    target_include_directories(${api_sanitizer_test} PRIVATE ${CMAKE_SOURCE_DIR}/dlp/foundation/include
                               ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime ${CMAKE_SOURCE_DIR}/dlp/match/include
                               ${CMAKE_SOURCE_DIR}/zed/ivarir/include ${CMAKE_SOURCE_DIR}/dlp/api/include
                               ${CMAKE_SOURCE_DIR}/dlp/nvstore/include ${CMAKE_SOURCE_DIR}/dlp/policydata/include
                               ${CMAKE_SOURCE_DIR}/dlp/xmlpolicy/include)
    target_compile_definitions(${api_sanitizer_test} PRIVATE VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp"
                               VARNEX_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol")
    add_dependencies(${api_sanitizer_test} varnex_kvpe_pol)
    target_compile_options(${api_sanitizer_test} PRIVATE -fsanitize=${sanitizer} -fno-omit-frame-pointer -O1 -g)
    target_link_options(${api_sanitizer_test} PRIVATE -fsanitize=${sanitizer})
    target_link_libraries(${api_sanitizer_test} PRIVATE PkgConfig::PCRE SQLite::SQLite3 EXPAT::EXPAT GTest::gtest
                          GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
    set_target_properties(${api_sanitizer_test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${api_sanitizer_test} COMMAND ${api_sanitizer_test} --gtest_brief=1)
    set_tests_properties(${api_sanitizer_test} PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1;ASAN_OPTIONS=detect_leaks=1")
  endforeach()
endif()
