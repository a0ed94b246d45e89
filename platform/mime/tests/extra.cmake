# The fuzz target of the MIME library's parse and write-back.
ps_add_fuzzer(kvmsg_parse_write_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_parse_write.cpp
  LIBS kvmsg_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)

# The heap a parsed message holds is read from the allocator: GLib's slice
# allocator would count GMime's freed objects as still in use.
set_tests_properties(kvmsg_kvmsg_many_headers_test PROPERTIES ENVIRONMENT "G_SLICE=always-malloc")
