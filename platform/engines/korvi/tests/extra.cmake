# The anti-spam engine tests read the shipped rule folder.
foreach(test korvi_verdict_test korvi_rules_test korvi_threads_test)
  if(TARGET korvi_${test})
    target_compile_definitions(korvi_${test} PRIVATE
      KORVI_SHIPPED_RULES="${CMAKE_SOURCE_DIR}/data/engines/korvi/V1.0.0.1057")
  endif()
endforeach()
# GLib's slice allocator hands blocks between threads through magazines that
# ThreadSanitizer cannot see (GLib is not instrumented); with plain malloc the
# sanitizer checks GLib's use of memory like any other.
if(PS_TSAN)
  foreach(test korvi_verdict_test korvi_rules_test korvi_threads_test)
    if(TEST korvi_${test})
      set_tests_properties(korvi_${test} PROPERTIES ENVIRONMENT "G_SLICE=always-malloc")
    endif()
  endforeach()
endif()
# Fuzz target: any rule file and any mail through the engine.
ps_add_fuzzer(korvi_rules_mail_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/platform/engines/korvi/fuzz/rules_mail_fuzz.cpp
  LIBS korvi_internal
  CORPUS ${CMAKE_SOURCE_DIR}/platform/engines/korvi/fuzz/corpus)
target_compile_definitions(korvi_rules_mail_fuzz PRIVATE
  KORVI_SHIPPED_RULES="${CMAKE_SOURCE_DIR}/data/engines/korvi/V1.0.0.1057")
# Fuzz target: the literal screen never holds back a rule whose pattern
# matches the text.
ps_add_fuzzer(korvi_literal_screen_fuzz
  SOURCES ${CMAKE_SOURCE_DIR}/platform/engines/korvi/fuzz/literal_screen_fuzz.cpp
  LIBS korvi_internal
  CORPUS ${CMAKE_SOURCE_DIR}/platform/engines/korvi/fuzz/screen_corpus)
