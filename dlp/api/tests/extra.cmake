# The shipped predefined policy that the identifier tables must agree with.
target_compile_definitions(varnex_api_tables_test PRIVATE VARNEX_ZRN_DATA_DIR="${CMAKE_SOURCE_DIR}/data/zrn")
