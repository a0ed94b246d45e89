# The fuzz target of the URL extractor and the URL split, with its seed corpus.
ps_add_fuzzer(zrnscan_url_extractor_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_extractor_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
