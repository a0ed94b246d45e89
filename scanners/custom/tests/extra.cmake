# The fuzz target of the customized-rule parser, with its seed corpus.
ps_add_fuzzer(zrnscan_customized_rule_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/customized_rule_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
target_include_directories(zrnscan_customized_rule_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
