# The shipped data files that the document tests read.
target_compile_definitions(varnex_xmlpolicy_enum_test PRIVATE VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp")
