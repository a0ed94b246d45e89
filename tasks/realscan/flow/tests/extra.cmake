# The mail flow's tests run on a data directory made by the simulated
# server's setup, with mails deposited through it (the scanners' fixture).
foreach(test_name flow_checks_test flow_delivery_test flow_basic_actions_test flow_postsift_test flow_db_scan_test
                  flow_rules_test flow_message_rules_test held_databases_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
                                                             ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                             ${CMAKE_SOURCE_DIR}/tasks/realscan/rules/tests
                                                             ${CMAKE_SOURCE_DIR}/scanners/virus/tests
                                                             ${CMAKE_SOURCE_DIR}/platform/engines/noksi/tests)
    target_link_libraries(zrnreal_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrnreal_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnreal_${test_name} domsim_all)
    if(TARGET noksi_test_support)
      target_link_libraries(zrnreal_${test_name} PRIVATE noksi_test_support)
    endif()
  endif()
endforeach()
