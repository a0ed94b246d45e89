# The advanced-threat wrapper's start faults need two more libplom builds of
# the engine stand-in: one of an older kind without libplom's own entry
# points (the engine's plom_incomplete), and one that binds but refuses the
# advanced-file-information callback (the libnoksi code exported under
# libplom's names).
if(TARGET zrnscan_plom_scan_engine_test AND TARGET noksi_objects AND TARGET plom_incomplete)
  set(plom_map ${CMAKE_SOURCE_DIR}/platform/engines/noksi/plom.map)
  add_library(plom_without_afi SHARED $<TARGET_OBJECTS:noksi_objects> $<TARGET_OBJECTS:noksi_shared_objects>)
  target_link_libraries(plom_without_afi PRIVATE noksi_objects)
  target_link_options(plom_without_afi PRIVATE -Wl,--version-script=${plom_map})
  set_target_properties(plom_without_afi PROPERTIES
    OUTPUT_NAME plom
    LINK_DEPENDS ${plom_map}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/engine-fixtures/plom-without-afi)
  add_dependencies(zrnscan_plom_scan_engine_test plom_without_afi plom_incomplete)
  target_compile_definitions(zrnscan_plom_scan_engine_test PRIVATE
    PLOM_INCOMPLETE_LIBRARY="$<TARGET_FILE:plom_incomplete>"
    PLOM_WITHOUT_AFI_LIBRARY="$<TARGET_FILE:plom_without_afi>")
endif()

# Under ThreadSanitizer the engine wrapper tests (eight scan threads with their
# own handles) run with the engine tests' suppressions.
if(PS_TSAN)
  foreach(test zrnscan_noksi_scan_engine_test zrnscan_plom_scan_engine_test)
    if(TARGET ${test})
      set_tests_properties(${test} PROPERTIES ENVIRONMENT
        "TSAN_OPTIONS=halt_on_error=1 suppressions=${CMAKE_SOURCE_DIR}/platform/engines/noksi/tests/tsan.supp")
    endif()
  endforeach()
endif()
