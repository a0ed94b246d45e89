# The update task's tests run on data directories made by the simulated
# server's setup, against update sources served by a static HTTP server.
foreach(test_name update_context_test update_deploy_test update_store_test update_road_test update_lock_test)
  if(TARGET zrnupd_${test_name})
    target_include_directories(zrnupd_${test_name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                               ${CMAKE_SOURCE_DIR}/platform/update/testing ${CMAKE_SOURCE_DIR}/tests/e2e/support)
    target_link_libraries(zrnupd_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrnupd_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnupd_${test_name} domsim_all)
  endif()
endforeach()
