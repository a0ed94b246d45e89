# The end-user quarantine and gateway tests use the Notes stand-in's
# data-directory fixture; the settings test the configuration fixture.
foreach(test_name euq_mail_handler_test euq_thread_test gateway_notification_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()
if(TARGET zrnreal_gateway_settings_test)
  target_include_directories(zrnreal_gateway_settings_test PRIVATE ${CMAKE_SOURCE_DIR}/servertask/policy/tests
                                                                    ${CMAKE_SOURCE_DIR}/platform/notes/tests)
endif()
