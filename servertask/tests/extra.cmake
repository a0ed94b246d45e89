# The runtime's end-to-end check: a test task library built on zrncore
# (libzrntest.so in the program folder, started through a loader copy named
# zrntest) run under the simulated server by e2e_runtime_task.
# Included from servertask/CMakeLists.txt after the unit tests are defined.

# The document-model and directory fixtures build on the API stand-in's own
# data-directory fixture (nsf_test_fixture.h).
foreach(test_source ${ZRNCORE_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  if(TARGET zrncore_${test_name})
    target_include_directories(zrncore_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/notes/tests)
  endif()
endforeach()

if(TARGET zrncore_runtime_catalogue_test)
  # The catalogue texts are checked against the callers' argument signatures.
  target_compile_definitions(zrncore_runtime_catalogue_test PRIVATE
    KV_CATALOGUE_FILE="${CMAKE_SOURCE_DIR}/data/catalogue/messages.txt")
endif()

if(TARGET zrncore AND TARGET taskloader AND TARGET domsim_nsf AND TARGET domsim_all)
  add_library(zrntest SHARED ${CMAKE_CURRENT_LIST_DIR}/e2e_task/zrntest_task.cpp)
  target_link_libraries(zrntest PRIVATE zrncore notes)
  set_target_properties(zrntest PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # A copy of the loader under the task's name (a copy, not a link: the
  # process is known by the name of its executable).
  add_custom_command(TARGET zrntest POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:taskloader> ${CMAKE_BINARY_DIR}/bin/zrntest
    VERBATIM)
  add_dependencies(zrntest taskloader)

  ps_add_gtest(e2e_runtime_task SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_task/e2e_runtime_test.cpp
               LIBS zrncore domsim_nsf notes)
  add_dependencies(e2e_runtime_task zrntest domsim_all)
  # The end-to-end tests' shared helpers (header only; tests/e2e is
  # configured after this folder, so it is found by path).
  target_include_directories(e2e_runtime_task PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_compile_definitions(e2e_runtime_task PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set_tests_properties(e2e_runtime_task PROPERTIES LABELS e2e TIMEOUT 180)
endif()

# The engine binding test: stand-in libraries with complete and incomplete
# name sets, and the real anti-spam and URL-filtering engines, installed by
# the test into a temporary installation folder.
if(TARGET zrncore_mail_engine_binding_test)
  set(stub_source ${CMAKE_CURRENT_LIST_DIR}/engine_stub/engine_stub.cpp)
  set(stub_variants
    "stub_noksi:STUB_NOKSI"
    "stub_plom:STUB_NOKSI,STUB_PLOM_EXTRA"
    "stub_noksi_partial:STUB_NOKSI,STUB_RENAME_NKScanResource"
    "stub_korvi_partial:STUB_KORVI,STUB_RENAME_KV_AS_cleanMeta")
  set(binding_definitions "")
  foreach(variant ${stub_variants})
    string(REPLACE ":" ";" parts "${variant}")
    string(REPLACE "," ";" parts "${parts}")
    list(GET parts 0 stub)
    list(REMOVE_AT parts 0)
    add_library(${stub} SHARED ${stub_source})
    target_compile_definitions(${stub} PRIVATE ${parts})
    target_include_directories(${stub} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
    set_target_properties(${stub} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/stubs
                                             CXX_VISIBILITY_PRESET hidden)
    add_dependencies(zrncore_mail_engine_binding_test ${stub})
    string(TOUPPER ${stub} upper)
    list(APPEND binding_definitions ${upper}_LIBRARY="$<TARGET_FILE:${stub}>")
  endforeach()
  foreach(engine korvi delva noksi plom plom_incomplete)
    if(TARGET ${engine})
      add_dependencies(zrncore_mail_engine_binding_test ${engine})
      string(TOUPPER ${engine} upper)
      list(APPEND binding_definitions ${upper}_LIBRARY="$<TARGET_FILE:${engine}>")
    endif()
  endforeach()
  if(TARGET domsim_all)
    add_dependencies(zrncore_mail_engine_binding_test domsim_all)
  endif()
  target_compile_definitions(zrncore_mail_engine_binding_test PRIVATE ${binding_definitions}
    DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    KORVI_SHIPPED_RULES="${CMAKE_SOURCE_DIR}/data/engines/korvi/V1.0.0.1057"
    DELVA_SHIPPED_RATINGS="${CMAKE_SOURCE_DIR}/data/engines/delva/delva.ratings")
endif()
if(PS_TSAN AND TEST zrncore_mail_engine_binding_test)
  # GLib (used by the anti-spam engine) with plain malloc: see the engine's tests.
  set_tests_properties(zrncore_mail_engine_binding_test PROPERTIES ENVIRONMENT "G_SLICE=always-malloc")
endif()

# The MIME tests store mails the way the simulated server's SMTP deposit
# does (its itemizer).
foreach(mime_test zrncore_mail_mime_test zrncore_mail_mime_part_trees_test zrncore_mail_mime_part_readings_test
                  zrncore_mail_mime_bare_head_test)
  if(TARGET ${mime_test} AND TARGET domsim_core)
    target_link_libraries(${mime_test} PRIVATE domsim_core)
    target_include_directories(${mime_test} PRIVATE ${CMAKE_SOURCE_DIR}/platform/server/src)
  endif()
endforeach()

# The mail actions end to end: the test process plays the scan task on a
# running simulated server.
if(TARGET zrncore AND TARGET domsim_nsf AND TARGET domsim_all)
  ps_add_gtest(e2e_mail_actions SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_task/e2e_mail_actions_test.cpp
               LIBS zrncore domsim_nsf notes)
  add_dependencies(e2e_mail_actions domsim_all)
  target_include_directories(e2e_mail_actions PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/support)
  target_compile_definitions(e2e_mail_actions PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                             DOMSIM_SAMPLES_DIR="${CMAKE_SOURCE_DIR}/data/samples")
  set_tests_properties(e2e_mail_actions PROPERTIES LABELS e2e TIMEOUT 180)
endif()
