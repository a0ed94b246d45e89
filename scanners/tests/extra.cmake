# Every scanner test runs on a data directory made by the simulated server
# (scanner_fixture.h): the programs must be built, and the fixture uses the
# server's handle guards and program runner.
foreach(test_source ${ZRNSCAN_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  if(TARGET zrnscan_${test_name})
    target_link_libraries(zrnscan_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrnscan_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnscan_${test_name} domsim_all)
  endif()
endforeach()
# The engine's test samples (EICAR, archives, Office files) made at run time.
if(TARGET noksi_test_support)
  foreach(test_source ${ZRNSCAN_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    if(TARGET zrnscan_${test_name})
      target_link_libraries(zrnscan_${test_name} PRIVATE noksi_test_support)
    endif()
  endforeach()
endif()
