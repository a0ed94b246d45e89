# The Extension Manager test loads a helper library through EXTMGR_ADDINS.
# The library links nothing: the test program exports the stand-in's API
# (ENABLE_EXPORTS), as the shared libnotes would in a real process.
add_library(notes_em_test_addin MODULE ${CMAKE_CURRENT_LIST_DIR}/em_test_addin.cpp)
target_include_directories(notes_em_test_addin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
set_target_properties(notes_em_test_addin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET notes_em_test)
  set_target_properties(notes_em_test PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(notes_em_test notes_em_test_addin)
  target_compile_definitions(notes_em_test PRIVATE
    EM_TEST_ADDIN_PATH="$<TARGET_FILE:notes_em_test_addin>")
endif()

# The note-event test: a second process loads this library through
# EXTMGR_ADDINS and its handler records the events of real note opens and
# updates. Like the library above, it links nothing.
add_library(notes_em_events_addin MODULE ${CMAKE_CURRENT_LIST_DIR}/em_events_addin.cpp)
target_include_directories(notes_em_events_addin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
set_target_properties(notes_em_events_addin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
if(TARGET notes_em_events_test)
  set_target_properties(notes_em_events_test PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(notes_em_events_test notes_em_events_addin)
  target_compile_definitions(notes_em_events_test PRIVATE
    EM_EVENTS_ADDIN_PATH="$<TARGET_FILE:notes_em_events_addin>")
endif()
