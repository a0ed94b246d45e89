# Where the tests find the product's DLP data files, and the external
# validator test library.
foreach(test_target varnex_match_validators_test varnex_match_entity_test varnex_match_fingerprint_test)
  if(TARGET ${test_target})
    target_compile_definitions(${test_target} PRIVATE QXE_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
  endif()
endforeach()

# Fuzz target of the search-system configuration reader; without PS_FUZZ it
# replays its corpus through the standalone driver as a smoke test.
if(NOT TARGET varnex_match_fuzz_qxe_conf)
  ps_add_fuzzer(varnex_match_fuzz_qxe_conf
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_qxe_conf.cpp
    LIBS varnex_internal
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_qxe_conf)
endif()

# The external entity validator of the tests: a library of our own with the
# three entry points, and a folder where it sits beside a data file.
if(NOT TARGET qxe_vxe_dll_test)
  add_library(qxe_vxe_dll_test MODULE ${CMAKE_CURRENT_LIST_DIR}/vxe_test_library.c)
  set_target_properties(qxe_vxe_dll_test PROPERTIES OUTPUT_NAME qxe_vxe_dll PREFIX lib
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/vxe)
  if(TARGET varnex_match_vxe_test)
    add_dependencies(varnex_match_vxe_test qxe_vxe_dll_test)
    target_compile_definitions(varnex_match_vxe_test PRIVATE VXE_LIBRARY="$<TARGET_FILE:qxe_vxe_dll_test>")
  endif()
endif()
