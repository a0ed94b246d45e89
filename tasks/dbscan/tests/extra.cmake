# The database scan task's tests run on a data directory made by the
# simulated server's setup, with mails deposited through it and documents
# made at run time (the scanners' fixture and the engine's sample files).
file(GLOB dbscan_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_source ${dbscan_test_sources})
  get_filename_component(test_name ${test_source} NAME_WE)
  if(TARGET zrndbs_${test_name})
    target_include_directories(zrndbs_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
                                                            ${CMAKE_SOURCE_DIR}/tests/e2e/support
                                                            ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                            ${CMAKE_SOURCE_DIR}/scanners/virus/tests
                                                            ${CMAKE_SOURCE_DIR}/platform/engines/noksi/tests)
    target_link_libraries(zrndbs_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrndbs_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrndbs_${test_name} domsim_all)
    if(TARGET noksi_test_support)
      target_link_libraries(zrndbs_${test_name} PRIVATE noksi_test_support)
    endif()
  endif()
endforeach()
