# The fuzz target of the URL extractor and the URL split, with its seed corpus.
ps_add_fuzzer(zrnscan_url_extractor_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_extractor_fuzz.cpp
  LIBS zrnscan
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus)
# The URL scanner and cloud-server tests rate against the loopback rating peer.
foreach(test cloud_servers_test url_scanner_test cloud_db_scan_status_test)
  if(TARGET zrnscan_${test})
    target_link_libraries(zrnscan_${test} PRIVATE ratingpeer)
  endif()
endforeach()
