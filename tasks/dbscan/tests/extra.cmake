# The database scan task's tests run on a data directory made by the
# simulated server's setup, with mails deposited through it (the scanners'
# fixture).
foreach(test_name dbscan_arguments_test dbscan_handover_test dbscan_settings_test)
  if(TARGET zrndbs_${test_name})
    target_include_directories(zrndbs_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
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
