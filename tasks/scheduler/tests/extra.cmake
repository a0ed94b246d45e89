# The scheduler's tests run on data directories made by the simulated
# server's setup, with its console stood in for by a recorder.
if(TARGET zrnsch_scheduler_test)
  add_dependencies(zrnsch_scheduler_test domsim_all)
  target_include_directories(zrnsch_scheduler_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_link_libraries(zrnsch_scheduler_test PRIVATE domsim_nsf)
  target_compile_definitions(zrnsch_scheduler_test PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endif()
