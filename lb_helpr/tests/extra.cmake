# Where the library's tests find the virus-scan engine stand-in, the DLP
# engine's data files and the built liblumbrin (the host tests load it the
# way the scan tasks do).
file(GLOB lumbrin_api_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_source ${lumbrin_api_tests})
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name lumbrin_${test_name})
  if(TARGET ${test_name})
    target_compile_definitions(${test_name} PRIVATE LB_TEST_NOKSI_PATH="$<TARGET_FILE:noksi>"
      LB_TEST_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" LB_TEST_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol"
      LB_TEST_LUMBRIN="$<TARGET_FILE:lumbrin>")
    add_dependencies(${test_name} noksi lumbrin varnex_kvpe_pol)
  endif()
endforeach()
