# Where the tests find the product's DLP data files, and the external
# validator test library.
foreach(test_target varnex_match_validators_test varnex_match_entity_test)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  endif()
endforeach()
