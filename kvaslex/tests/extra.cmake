# Extra test programs of the keyword expression engine: the RE2 differential
# test (RE2 is a test-only dependency), the fuzz targets of the two parsers and
# of the scan of a compiled keyword filter.
pkg_check_modules(KW_RE2 QUIET IMPORTED_TARGET re2)
if(KW_RE2_FOUND)
  ps_add_gtest(lumbrin_kvaslex_re2_differential
    SOURCES ${CMAKE_SOURCE_DIR}/kvaslex/tests/re2_differential.cpp
    LIBS lumbrin_internal PkgConfig::KW_RE2)
endif()
ps_add_fuzzer(kvaslex_regex_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_regex.cpp
  LIBS lumbrin_internal
  CORPUS ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_corpus/regex)
if(EXISTS ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_keyword.cpp)
  ps_add_fuzzer(kvaslex_keyword_fuzz
    SOURCES ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_keyword.cpp
    LIBS lumbrin_internal
    CORPUS ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_corpus/keyword)
endif()
# Any text through a compiled keyword filter's scan and evaluation.
ps_add_fuzzer(kvaslex_keyword_scan_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_keyword_scan.cpp
  LIBS lumbrin_internal
  CORPUS ${CMAKE_SOURCE_DIR}/kvaslex/tests/fuzz_corpus/keyword_scan)
# The keyword table's bounds under AddressSanitizer as well (the sanitized tree).
ps_sanitized_run(lumbrin_literal_reports_bounds_sanitized TARGETS lumbrin_literal_reports_bounds_test
                 PROGRAM lumbrin_literal_reports_bounds_test ARGS --gtest_brief=1)
