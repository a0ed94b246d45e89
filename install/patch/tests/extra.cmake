# The patch library's tests run on a temporary data directory (the
# database-family fixture of the Notes stand-in) with an installation tree.
if(TARGET updzrn_patch_library_test)
  target_include_directories(updzrn_patch_library_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests)
endif()
