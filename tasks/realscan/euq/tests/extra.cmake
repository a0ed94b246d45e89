# The end-user quarantine and gateway tests use the Notes stand-in's
# data-directory fixture; the settings test the configuration fixture.
foreach(test_name euq_mail_handler_test euq_thread_test gateway_notification_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()
if(TARGET zrnreal_gateway_settings_test)
  target_include_directories(zrnreal_gateway_settings_test PRIVATE ${CMAKE_SOURCE_DIR}/servertask/policy/tests
                                                                    ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                    ${CMAKE_SOURCE_DIR}/tasks/realscan/include)
endif()

# zrnreal's end-user-quarantine threads in the task's own process.
if(TARGET zrnreal AND TARGET zrnemf AND TARGET zrnext AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_euq_thread SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_euq_thread.cpp
               LIBS zrnevents zrncore domsim_nsf notes)
  add_dependencies(e2e_euq_thread zrnreal zrnemf zrnext domsim_all)
  target_include_directories(e2e_euq_thread PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support
                                                    ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                    ${CMAKE_SOURCE_DIR}/tasks/realscan/include)
  target_compile_definitions(e2e_euq_thread PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(e2e_euq_thread PROPERTIES LABELS e2e TIMEOUT 180)
endif()
