# Fuzz target of the serialized policy reader; without PS_FUZZ it replays its
# corpus through the standalone driver as a smoke test.
ps_add_fuzzer(varnex_policydata_fuzz_serialized_policy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_serialized_policy.cpp
  LIBS varnex_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus_policy)
