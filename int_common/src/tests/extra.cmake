# Subsystem-7 test support: the keyword-engine stand-in linked after the
# library (the engine's own functions win once they exist), and the fuzz
# targets of the configuration text, ini and scan-option string readers.
add_library(lumbrin_config_fakes STATIC ${CMAKE_SOURCE_DIR}/int_common/src/tests/fakes/lb_core_fake.cpp)
target_link_libraries(lumbrin_config_fakes PUBLIC lumbrin_internal)
foreach(lumbrin_config_test string ini files locks qklib setting_tree config_text token filter_option
        native_setting scan_option scan_option_string rule_file)
  if(TARGET lumbrin_${lumbrin_config_test}_test)
    target_link_libraries(lumbrin_${lumbrin_config_test}_test PRIVATE lumbrin_config_fakes)
  endif()
endforeach()
set(lumbrin_fuzz_dir ${CMAKE_SOURCE_DIR}/int_common/src/tests/fuzz)
foreach(lumbrin_fuzzer config_text ini scan_option_string)
  if(EXISTS ${lumbrin_fuzz_dir}/${lumbrin_fuzzer}_fuzz.cpp AND COMMAND ps_add_fuzzer)
    ps_add_fuzzer(lumbrin_${lumbrin_fuzzer}_fuzz SOURCES ${lumbrin_fuzz_dir}/${lumbrin_fuzzer}_fuzz.cpp
                  LIBS lumbrin_internal lumbrin_config_fakes CORPUS ${lumbrin_fuzz_dir}/corpus/${lumbrin_fuzzer})
  endif()
endforeach()
