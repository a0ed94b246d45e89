# The plug-in's unit tests build messages in the framework's wire form.
foreach(test message_items_test plugin_test log_upload_test)
  if(TARGET zrnhg_${test})
    target_link_libraries(zrnhg_${test} PRIVATE qnwire hgpeer)
  endif()
endforeach()

# Fuzz target: the management command item reader. The seeds are commands
# in the wire form (QnWire.h): an alert command with nested and foreign
# groups, and a message that ends inside its groups.
ps_add_fuzzer(zrnhg_items_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/agent/hg/fuzz/items_fuzz.cpp
  LIBS zrnhg_internal qnwire
  CORPUS ${CMAKE_SOURCE_DIR}/agent/hg/fuzz/corpus)

# The connection settings are read from a configuration database made by the
# simulated server's setup.
if(TARGET zrnhg_hg_configure_test AND TARGET domsim_nsf)
  target_link_libraries(zrnhg_hg_configure_test PRIVATE qnwire hgpeer domsim_nsf)
  target_include_directories(zrnhg_hg_configure_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_compile_definitions(zrnhg_hg_configure_test PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(zrnhg_hg_configure_test domsim)
endif()
