# The URL-filtering engine tests start from the shipped rating table.
foreach(test delva_rating_test delva_server_test delva_threads_test)
  if(TARGET delva_${test})
    target_compile_definitions(delva_${test} PRIVATE
      DELVA_SHIPPED_RATINGS="${CMAKE_SOURCE_DIR}/data/engines/delva/delva.ratings")
  endif()
endforeach()
# The loopback rating server the tests rate against.
foreach(test delva_server_test delva_threads_test delva_rating_test)
  if(TARGET delva_${test})
    target_link_libraries(delva_${test} PRIVATE ratingpeer)
  endif()
endforeach()
