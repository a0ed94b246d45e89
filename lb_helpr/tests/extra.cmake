# Where the library's tests find the virus-scan engine stand-in, the DLP
# engine's data files and the built liblumbrin (the host tests load it the
# way the scan tasks do).
foreach(test_name lumbrin_kvlb_api_test lumbrin_entity_dispatch_test lumbrin_dlp_bridge_test lumbrin_kvlb_host_test)
  if(TARGET ${test_name})
    target_compile_definitions(${test_name} PRIVATE LB_TEST_NOKSI_PATH="$<TARGET_FILE:noksi>"
      LB_TEST_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" LB_TEST_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol"
      LB_TEST_LUMBRIN="$<TARGET_FILE:lumbrin>")
    add_dependencies(${test_name} noksi lumbrin varnex_kvpe_pol)
  endif()
endforeach()
