# The fuzz target of the anti-spam content preparation (smoke run in the suite).
ps_add_fuzzer(zrnscan_spam_content_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spam_content_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
