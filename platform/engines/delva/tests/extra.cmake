# The URL-filtering engine tests start from the shipped rating table.
foreach(test delva_rating_test delva_server_test delva_threads_test)
  if(TARGET delva_${test})
    target_compile_definitions(delva_${test} PRIVATE
      DELVA_SHIPPED_RATINGS="${CMAKE_SOURCE_DIR}/data/engines/delva/delva.ratings")
  endif()
endforeach()
# Fuzz target: cache files, rating server answers and rating tables.
ps_add_fuzzer(delva_cache_answer_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/platform/engines/delva/fuzz/cache_answer_fuzz.cpp
  LIBS delva_internal
  CORPUS ${CMAKE_SOURCE_DIR}/platform/engines/delva/fuzz/corpus)
target_include_directories(delva_cache_answer_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform/engines/delva/src)
