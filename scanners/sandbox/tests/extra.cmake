# The fuzz target of the sandbox hand-off record reader (smoke run in the suite).
ps_add_fuzzer(zrnscan_zelk_record_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_record_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
