# The monitor's tests run on data directories made by the simulated
# server's setup; the patch library is stood in for by a probe library kept
# out of the program folder (a test points notes.ini NotesProgram at it).
if(TARGET zrnmon_monitor_server_test)
  add_library(updzrn_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/updzrn_probe.cpp)
  set_target_properties(updzrn_probe PROPERTIES OUTPUT_NAME updzrn
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/updzrn-probe)
  add_dependencies(zrnmon_monitor_server_test updzrn_probe domsim_all)
  target_include_directories(zrnmon_monitor_server_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_link_libraries(zrnmon_monitor_server_test PRIVATE domsim_nsf)
  target_compile_definitions(zrnmon_monitor_server_test PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             UPDZRN_PROBE_DIR="${CMAKE_BINARY_DIR}/tests/updzrn-probe")
endif()

