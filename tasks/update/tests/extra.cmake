# The update task's tests run on data directories made by the simulated
# server's setup, against update sources served by a static HTTP server.
foreach(test_name update_context_test update_deploy_test update_store_test update_road_test update_lock_test
                  update_pass_cause_test)
  if(TARGET zrnupd_${test_name})
    target_include_directories(zrnupd_${test_name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                               ${CMAKE_SOURCE_DIR}/platform/update/testing ${CMAKE_SOURCE_DIR}/tests/e2e/support)
    target_link_libraries(zrnupd_${test_name} PRIVATE domsim_nsf)
    target_compile_definitions(zrnupd_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnupd_${test_name} domsim_all)
  endif()
endforeach()

# The update road end to end: real server processes with the whole product
# (hook, zrnemf, zrnreal; the monitor and the scheduler where a test adds
# them) and zrnupd loaded from the console.
if(TARGET zrnupd AND TARGET zrnreal AND TARGET zrnemf AND TARGET zrnext AND TARGET zrnmon AND TARGET zrnsch
   AND TARGET domsim_nsf AND TARGET domsim_all)
  foreach(test_name e2e_update_road e2e_update_kill)
    ps_add_gtest(${test_name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test_name}.cpp
                 LIBS kvumanifest zrncore domsim_nsf notes ZLIB::ZLIB)
    add_dependencies(${test_name} domsim_all zrnupd zrnreal zrnemf zrnext zrnmon zrnsch)
    if(TARGET zrndbs)
      add_dependencies(${test_name} zrndbs)  # zrnreal hands held mail over through it
    endif()
    target_include_directories(${test_name} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests/e2e/support
                               ${CMAKE_SOURCE_DIR}/platform/update/testing)
    target_compile_definitions(${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set_tests_properties(${test_name} PROPERTIES LABELS e2e TIMEOUT 600)
  endforeach()
endif()

# A source that goes back to an older signed manifest, end to end.
if(TARGET zrnupd AND TARGET zrnreal AND TARGET zrnemf AND TARGET zrnext AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_update_older_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_update_older_manifest.cpp
               LIBS kvumanifest zrncore domsim_nsf notes ZLIB::ZLIB)
  add_dependencies(e2e_update_older_manifest domsim_all zrnupd zrnreal zrnemf zrnext)
  if(TARGET zrndbs)
    add_dependencies(e2e_update_older_manifest zrndbs)
  endif()
  target_include_directories(e2e_update_older_manifest PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                             ${CMAKE_SOURCE_DIR}/tests/e2e/support ${CMAKE_SOURCE_DIR}/platform/update/testing)
  target_compile_definitions(e2e_update_older_manifest PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(e2e_update_older_manifest PROPERTIES LABELS e2e TIMEOUT 600)
endif()
