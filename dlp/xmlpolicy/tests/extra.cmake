# The shipped data files that the document tests read.
target_compile_definitions(varnex_xmlpolicy_enum_test PRIVATE VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
target_compile_definitions(varnex_xmlpolicy_document_test PRIVATE VARNEX_ZRN_DATA_DIR="${CMAKE_SOURCE_DIR}/data/zrn")

# Fuzz targets of the two document readers; without PS_FUZZ they replay their
# corpora through the standalone driver as smoke tests.
ps_add_fuzzer(varnex_xmlpolicy_fuzz_policy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_policy.cpp
  LIBS varnex_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_policy)
ps_add_fuzzer(varnex_xmlpolicy_fuzz_enum
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_policy_enum.cpp
  LIBS varnex_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_enum)
target_compile_definitions(varnex_xmlpolicy_convert_test PRIVATE VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
