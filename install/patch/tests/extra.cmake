# The patch library's tests run on a temporary data directory (the
# database-family fixture of the Notes stand-in) with an installation tree.
foreach(test_name updzrn_patch_library_test updzrn_configuration_upgrade_test)
  if(TARGET ${test_name})
    target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()
