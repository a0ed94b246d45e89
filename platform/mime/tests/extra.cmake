# The fuzz target of the MIME library's parse and write-back.
ps_add_fuzzer(kvmsg_parse_write_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_parse_write.cpp
  LIBS kvmsg_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
