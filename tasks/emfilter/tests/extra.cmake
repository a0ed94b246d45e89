# The event filter's unit tests share the hook tests' data-directory fixture.
foreach(test_name event_filter_test)
  if(TARGET zrnemf_${test_name})
    target_include_directories(zrnemf_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/hook/tests
                                                           ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()
