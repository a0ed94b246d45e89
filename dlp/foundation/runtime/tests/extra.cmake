include_guard(GLOBAL)
# Extra test programs of the DLP runtime (included inside ps_module_library):
# fake ICU libraries for the binding tests and the export check against the
# shared library. Its ThreadSanitizer check is built with the library's
# others (dlp/sanitizer_checks.cmake).
set(dlp_runtime_dir ${CMAKE_SOURCE_DIR}/dlp/foundation/runtime)
set(dlp_runtime_tests ${dlp_runtime_dir}/tests)

# Stand-ins for ICU with other symbol names, to test the binding's failures.
add_library(dlp_runtime_fake_icu51 MODULE ${dlp_runtime_tests}/fake_icu.c)
target_compile_definitions(dlp_runtime_fake_icu51 PRIVATE FAKE_SUFFIX=_51)
add_library(dlp_runtime_fake_icu_oddsuffix MODULE ${dlp_runtime_tests}/fake_icu.c)
target_compile_definitions(dlp_runtime_fake_icu_oddsuffix PRIVATE FAKE_SUFFIX=_old)
add_library(dlp_runtime_fake_i18n_empty MODULE ${dlp_runtime_tests}/fake_icu.c)
target_compile_definitions(dlp_runtime_fake_i18n_empty PRIVATE FAKE_EMPTY=1)
foreach(fake dlp_runtime_fake_icu51 dlp_runtime_fake_icu_oddsuffix dlp_runtime_fake_i18n_empty)
  set_target_properties(${fake} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakeicu)
endforeach()
if(TARGET varnex_dlp_runtime_iconv_test)
  add_dependencies(varnex_dlp_runtime_iconv_test dlp_runtime_fake_icu51 dlp_runtime_fake_icu_oddsuffix
                   dlp_runtime_fake_i18n_empty)
  target_compile_definitions(varnex_dlp_runtime_iconv_test PRIVATE
                             FAKE_ICU_DIR="${CMAKE_BINARY_DIR}/tests/fakeicu")
endif()

# The shared library must export the host interface and keep its own
# syslog, Sleep and load_icu local.
ps_add_gtest(dlp_runtime_exports_test SOURCES ${dlp_runtime_tests}/dlp_runtime_exports_check.cpp
             LIBS ${CMAKE_DL_LIBS})
add_dependencies(dlp_runtime_exports_test varnex)
target_compile_definitions(dlp_runtime_exports_test PRIVATE VARNEX_SO="$<TARGET_FILE:varnex>")
