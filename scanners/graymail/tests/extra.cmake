# The fuzz target of the Received-chain parser (smoke run in the suite).
ps_add_fuzzer(zrnscan_received_chain_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/received_chain_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
