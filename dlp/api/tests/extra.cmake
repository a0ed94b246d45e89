# The shipped predefined policy that the identifier tables must agree with.
target_compile_definitions(varnex_api_tables_test PRIVATE VARNEX_ZRN_DATA_DIR="${CMAKE_SOURCE_DIR}/data/zrn")

# The host's road: a program that links nothing of the library and loads
# libvarnex.so the way the filtering library does.
ps_add_gtest(varnex_api_host_road_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_host_road.cpp LIBS ${CMAKE_DL_LIBS})
target_include_directories(varnex_api_host_road_test PRIVATE
  ${CMAKE_SOURCE_DIR}/dlp/api/include ${CMAKE_SOURCE_DIR}/dlp/policydata/include ${CMAKE_SOURCE_DIR}/zed/ivarir/include
  ${CMAKE_SOURCE_DIR}/dlp/foundation/include)
target_compile_definitions(varnex_api_host_road_test PRIVATE VARNEX_LIBRARY="$<TARGET_FILE:varnex>"
  VARNEX_DLP_DATA_DIR="${CMAKE_SOURCE_DIR}/data/dlp" VARNEX_KVPE_POL="${CMAKE_BINARY_DIR}/data/dlp/kvpe.pol")
add_dependencies(varnex_api_host_road_test varnex varnex_kvpe_pol)
