# The fuzz target of the sandbox hand-off record reader (smoke run in the suite).
ps_add_fuzzer(zrnscan_zelk_record_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_record_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)

# The sample archive test reads encrypted entries back with libarchive (the
# Debian build of minizip's reader cannot decrypt them, see
# KvZipTraditionalCipher.h).
pkg_check_modules(SANDBOX_TEST_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(zrnscan_sample_archive_test PRIVATE PkgConfig::SANDBOX_TEST_LIBARCHIVE)
target_link_libraries(zrnscan_sample_packing_test PRIVATE PkgConfig::SANDBOX_TEST_LIBARCHIVE)
target_link_libraries(zrnscan_sample_packing_test PRIVATE OpenSSL::Crypto)
