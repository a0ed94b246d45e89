# The anti-spam engine tests read the shipped rule folder.
foreach(test korvi_verdict_test korvi_rules_test korvi_threads_test)
  if(TARGET korvi_${test})
    target_compile_definitions(korvi_${test} PRIVATE
      KORVI_SHIPPED_RULES="${CMAKE_SOURCE_DIR}/data/engines/korvi/pattern/V1.0.0.1057")
  endif()
endforeach()
