# The rule, filter, disclaimer and split tests run on a data directory made
# by the simulated server's setup, through the scanners' test fixture.
foreach(test_name rule_list_test filter_list_test disclaimer_test recipient_split_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
                                                            ${CMAKE_SOURCE_DIR}/scanners/virus/tests
                                                            ${CMAKE_SOURCE_DIR}/tasks/realscan/rules
                                                            ${CMAKE_SOURCE_DIR}/platform/notes/tests)
    target_link_libraries(zrnreal_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrnreal_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnreal_${test_name} domsim_all)
    if(TARGET noksi_test_support)
      target_link_libraries(zrnreal_${test_name} PRIVATE noksi_test_support)
    endif()
  endif()
endforeach()
