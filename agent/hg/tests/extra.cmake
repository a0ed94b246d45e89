# The plug-in's unit tests build messages in the framework's wire form.
foreach(test message_items_test plugin_test)
  if(TARGET zrnhg_${test})
    target_link_libraries(zrnhg_${test} PRIVATE qnwire)
  endif()
endforeach()
