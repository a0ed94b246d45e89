# The thread side's tests use the stand-in's data-directory fixture.
foreach(test_name thread_pool_test delay_mail_test split_unid_test config_change_test scan_thread_test)
  if(TARGET zrnreal_${test_name})
    target_include_directories(zrnreal_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                            ${CMAKE_SOURCE_DIR}/tasks/realscan/threads)
  endif()
endforeach()
