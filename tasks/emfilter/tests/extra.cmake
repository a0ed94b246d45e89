# The event filter's unit tests share the hook tests' data-directory fixture.
foreach(test_name event_filter_test)
  if(TARGET zrnemf_${test_name})
    target_include_directories(zrnemf_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/hook/tests
                                                           ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()

# The road end to end: real server processes with the hook and zrnemf.
if(TARGET zrnemf AND TARGET zrnext AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_event_road SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_event_road.cpp
               LIBS zrnevents zrncore domsim_nsf notes)
  add_dependencies(e2e_event_road zrnemf zrnext domsim_all)
  target_include_directories(e2e_event_road PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_compile_definitions(e2e_event_road PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             DOMSIM_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/data/samples")
  set_tests_properties(e2e_event_road PROPERTIES LABELS e2e TIMEOUT 180)
endif()
