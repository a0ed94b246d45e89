# Where the library's tests find the virus-scan engine stand-in, the DLP
# engine's data files and the built liblumbrin (the host tests load it the
# way the scan tasks do).
file(GLOB lumbrin_api_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_source ${lumbrin_api_tests})
  get_filename_component(test_name ${test_source} NAME_WE)
  set(test_name lumbrin_${test_name})
  if(TARGET ${test_name})
    target_compile_definitions(${test_name} PRIVATE LB_TEST_NOKSI_PATH="$<TARGET_FILE:noksi>"
      LB_TEST_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" LB_TEST_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol"
      LB_TEST_LUMBRIN="$<TARGET_FILE:lumbrin>" LB_TEST_DTSEARCH="$<TARGET_FILE:dtsearch>")
    add_dependencies(${test_name} noksi lumbrin varnex_kvpe_pol dtsearch)
    # Documents of every kind, made at run time.
    target_link_libraries(${test_name} PRIVATE dtsearch_corpus)
  endif()
endforeach()
# Archives of every kind libarchive writes, and RTF documents with objects.
target_link_libraries(lumbrin_attachment_processing_test PRIVATE noksi_test_support)

# The host's view: a program that links nothing of the library and loads
# liblumbrin.so by name, then eight threads on it. Under the option
# PS_LUMBRIN_TSAN the library and the program are also built with
# ThreadSanitizer (not in the default build: it compiles the library again).
function(lumbrin_host_check name library_target)
  ps_add_gtest(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvlb_host_check.cpp LIBS ${CMAKE_DL_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/lb_helpr/include
                             ${CMAKE_SOURCE_DIR}/int_common/src/include)
  target_compile_definitions(${name} PRIVATE LB_TEST_LUMBRIN="$<TARGET_FILE:${library_target}>"
    LB_TEST_NOKSI_PATH="$<TARGET_FILE:noksi>" LB_TEST_KVLB_HEADER="${CMAKE_SOURCE_DIR}/lb_helpr/include/lumbrin/api/kvlb.h")
  add_dependencies(${name} ${library_target} noksi)
endfunction()
lumbrin_host_check(lumbrin_kvlb_host_check lumbrin)

option(PS_LUMBRIN_TSAN "Build liblumbrin and its host check under ThreadSanitizer" OFF)
if(PS_LUMBRIN_TSAN AND NOT PS_SANITIZE AND NOT PS_TSAN)
  get_target_property(lumbrin_tsan_sources lumbrin_objects SOURCES)
  get_target_property(lumbrin_tsan_keyword_sources lumbrin_keyword_objects SOURCES)
  list(APPEND lumbrin_tsan_sources ${lumbrin_tsan_keyword_sources})
  add_library(lumbrin_tsan SHARED ${lumbrin_tsan_sources})
  target_include_directories(lumbrin_tsan PRIVATE ${CMAKE_SOURCE_DIR}/lb_helpr/include
                             ${CMAKE_SOURCE_DIR}/int_common/src/include ${CMAKE_SOURCE_DIR}/kvaslex/include)
  target_link_libraries(lumbrin_tsan PRIVATE Threads::Threads ${CMAKE_DL_LIBS} lb_debug varnex)
  set_target_properties(lumbrin_tsan PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(lumbrin_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(lumbrin_tsan PRIVATE -fsanitize=thread -Wl,--version-script=${CMAKE_SOURCE_DIR}/lb_helpr/lumbrin.map)
  lumbrin_host_check(lumbrin_kvlb_host_tsan_check lumbrin_tsan)
  target_compile_options(lumbrin_kvlb_host_tsan_check PRIVATE -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_link_options(lumbrin_kvlb_host_tsan_check PRIVATE -fsanitize=thread)
  set_tests_properties(lumbrin_kvlb_host_tsan_check PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()

# The header-field parser under the fuzz driver (smoke run in every build).
ps_add_fuzzer(lumbrin_header_field_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/header_field_fuzz.cpp
  LIBS lumbrin_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/header_fields)

# One scanned part through the exported interface under the fuzz driver.
ps_add_fuzzer(lumbrin_scan_part_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/scan_part_fuzz.cpp
  LIBS lumbrin_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/scan_part
  ITERATIONS 2000)
target_compile_definitions(lumbrin_scan_part_fuzz PRIVATE LB_FUZZ_NOKSI_PATH="$<TARGET_FILE:noksi>")
add_dependencies(lumbrin_scan_part_fuzz noksi)

# Fuzz targets of the extraction pipeline (one per document family), the RTF
# decoder and the embedded-base64 finder; their seeds are made at start-up
# into a build folder.
set(lumbrin_extract_fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
foreach(family office pdf archive markup)
  ps_add_fuzzer(lumbrin_extraction_${family}_fuzz SOURCES ${lumbrin_extract_fuzz_dir}/extraction_fuzz.cpp
                LIBS lumbrin_internal dtsearch_corpus
                CORPUS ${CMAKE_BINARY_DIR}/fuzz/lumbrin_extraction_${family}.seeds)
  target_compile_definitions(lumbrin_extraction_${family}_fuzz PRIVATE FUZZ_FAMILY="${family}"
    FUZZ_NOKSI_PATH="$<TARGET_FILE:noksi>" FUZZ_DTSEARCH_PATH="$<TARGET_FILE:dtsearch>")
  add_dependencies(lumbrin_extraction_${family}_fuzz noksi dtsearch)
endforeach()
ps_add_fuzzer(lumbrin_rtf_decoder_fuzz SOURCES ${lumbrin_extract_fuzz_dir}/rtf_decoder_fuzz.cpp
              LIBS lumbrin_internal CORPUS ${CMAKE_BINARY_DIR}/fuzz/lumbrin_rtf_decoder.seeds)
ps_add_fuzzer(lumbrin_embedded_base64_fuzz SOURCES ${lumbrin_extract_fuzz_dir}/embedded_base64_fuzz.cpp
              LIBS lumbrin_internal CORPUS ${CMAKE_BINARY_DIR}/fuzz/lumbrin_embedded_base64.seeds)

# A clean-up and a new start in one process, then legacy Office documents
# converted again: the host is a program of its own that links nothing the
# library loads (kvlb_restart_host.cpp); the test makes the documents.
add_executable(kvlb_restart_host ${CMAKE_CURRENT_LIST_DIR}/kvlb_restart_host.cpp)
target_include_directories(kvlb_restart_host PRIVATE ${CMAKE_SOURCE_DIR}/lb_helpr/include
                           ${CMAKE_SOURCE_DIR}/int_common/src/include)
target_link_libraries(kvlb_restart_host PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(kvlb_restart_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
ps_add_gtest(lumbrin_kvlb_restart_check SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvlb_restart_check.cpp LIBS dtsearch_corpus)
target_compile_definitions(lumbrin_kvlb_restart_check PRIVATE LB_TEST_RESTART_HOST="$<TARGET_FILE:kvlb_restart_host>"
  LB_TEST_LUMBRIN="$<TARGET_FILE:lumbrin>" LB_TEST_NOKSI_PATH="$<TARGET_FILE:noksi>")
add_dependencies(lumbrin_kvlb_restart_check kvlb_restart_host lumbrin noksi dtsearch)
