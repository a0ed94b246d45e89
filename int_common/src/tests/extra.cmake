# Fuzz targets of the configuration standard text reader, the ini reader and
# the scan-option string import, each with a small seed corpus (smoke run in
# the ordinary suite; libFuzzer with -DPS_FUZZ=ON under clang).
set(lumbrin_fuzz_dir ${CMAKE_SOURCE_DIR}/int_common/src/tests/fuzz)
foreach(lumbrin_fuzzer config_text ini scan_option_string)
  ps_add_fuzzer(lumbrin_${lumbrin_fuzzer}_fuzz SOURCES ${lumbrin_fuzz_dir}/${lumbrin_fuzzer}_fuzz.cpp
                LIBS lumbrin_internal CORPUS ${lumbrin_fuzz_dir}/corpus/${lumbrin_fuzzer})
endforeach()

# Imported rule files are unpacked by the virus-scan engine stand-in.
if(TARGET lumbrin_rule_file_test)
  target_link_libraries(lumbrin_rule_file_test PRIVATE dtsearch_corpus)
  target_compile_definitions(lumbrin_rule_file_test PRIVATE NOKSI_LIBRARY="$<TARGET_FILE:noksi>")
  add_dependencies(lumbrin_rule_file_test noksi)
endif()
