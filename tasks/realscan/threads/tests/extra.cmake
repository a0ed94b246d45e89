# The thread side's tests use the stand-in's data-directory fixture.
foreach(test_name thread_pool_test delay_mail_test split_unid_test config_change_test scan_thread_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                            ${CMAKE_SOURCE_DIR}/tasks/realscan/threads)
  endif()
endforeach()

# The thread side under the simulated server, with the hook and zrnemf.
if(TARGET zrnreal AND TARGET zrnemf AND TARGET zrnext AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_realtime_thread_side SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_thread_side.cpp
               LIBS zrnevents zrncore domsim_nsf notes)
  add_dependencies(e2e_realtime_thread_side zrnreal zrnemf zrnext domsim_all)
  target_include_directories(e2e_realtime_thread_side PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support
                             ${CMAKE_SOURCE_DIR}/platform/server/tests)
  target_compile_definitions(e2e_realtime_thread_side PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(e2e_realtime_thread_side PROPERTIES LABELS e2e TIMEOUT 240)
endif()
