# Fuzz targets of the struct text reader and the JSON reader; without
# PS_FUZZ they replay their corpora through the standalone driver as a
# smoke test.
ps_add_fuzzer(varnex_dlpserdes_fuzz_struct_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_struct_text.cpp
  LIBS varnex_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_struct_text)
ps_add_fuzzer(varnex_dlpserdes_fuzz_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json.cpp
  LIBS varnex_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_json)
