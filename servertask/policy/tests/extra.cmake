# The configuration tests against a fresh installation run `domsim setup`.
if(TARGET zrncore_policy_shipped_test)
  target_compile_definitions(zrncore_policy_shipped_test PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(zrncore_policy_shipped_test domsim)
endif()
