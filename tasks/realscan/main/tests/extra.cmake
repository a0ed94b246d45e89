# The real-time task's unit tests share the task-runtime fixture; its
# end-to-end test runs zrnreal under the simulated server with the hook and
# zrnemf.
foreach(test_name statistics_test context_test tell_command_test entry_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/servertask/tests)
  endif()
endforeach()

# The held-mail sweep runs on a data directory made by the simulated
# server's setup, with mails deposited through it (the scanners' fixture).
if(TARGET zrnreal_held_mail_sweep_test)
  target_include_directories(zrnreal_held_mail_sweep_test PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
                             ${CMAKE_SOURCE_DIR}/platform/notes/tests ${CMAKE_SOURCE_DIR}/scanners/virus/tests
                             ${CMAKE_SOURCE_DIR}/platform/engines/noksi/tests)
  target_link_libraries(zrnreal_held_mail_sweep_test PRIVATE domsim_nsf)
  target_compile_definitions(zrnreal_held_mail_sweep_test PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(zrnreal_held_mail_sweep_test domsim_all)
  if(TARGET noksi_test_support)
    target_link_libraries(zrnreal_held_mail_sweep_test PRIVATE noksi_test_support)
  endif()
endif()

if(TARGET zrnreal AND TARGET zrnemf AND TARGET zrnext AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_realtime_task SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_realtime_task.cpp
               LIBS zrnevents zrncore domsim_nsf notes)
  add_dependencies(e2e_realtime_task zrnreal zrnemf zrnext domsim_all)
  target_include_directories(e2e_realtime_task PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support
                             ${CMAKE_SOURCE_DIR}/platform/server/tests)
  target_compile_definitions(e2e_realtime_task PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             DOMSIM_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/data/samples")
  set_tests_properties(e2e_realtime_task PROPERTIES LABELS e2e TIMEOUT 180)
endif()
