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
