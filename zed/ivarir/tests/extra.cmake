# Where the engine tests find the product's DLP data files.
foreach(test_target varnex_engine_policy_test varnex_engine_concurrency_test)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  endif()
endforeach()
