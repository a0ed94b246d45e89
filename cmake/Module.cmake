# ps_module_library(<name> FOLDERS <dirs...> LIBS <libs...> [VERSION_SCRIPT <file>]
#                   [OBJECTS <object libraries...>] [ALONE <file names...>]
#                   [SEPARATE])
#
# Builds one deliverable library from every .cpp/.c under the given folders
# (files under a tests/, fuzz/ or bench/ folder excluded), compiled once;
# the sources of the OBJECTS libraries (compiled there, for other users as
# well) are taken as their objects instead. The sources compile in batches
# (ps_unity_sources; the files named after ALONE each on its own) unless
# SEPARATE: each on its own, where their file-local names or the headers they
# include would meet:
#   <name>            shared library, hidden symbols (+ export list when given)
#   <name>_internal   static library of the same objects for unit tests
# Then every tests/*_test.cpp under the folders becomes one test program
# linking <name>_internal, and every tests/extra.cmake is included (for test
# programs that need more: sanitizer builds, fuzz targets, reference libraries).
function(ps_module_library name)
  cmake_parse_arguments(ARG "SEPARATE" "VERSION_SCRIPT" "FOLDERS;LIBS;INCLUDES;OBJECTS;ALONE" ${ARGN})
  set(sources "")
  set(tests "")
  set(extras "")
  foreach(folder ${ARG_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    set(found_sources ${found})
    ps_filter_source_paths(found_sources EXCLUDE "/(tests|fuzz|bench)/")
    ps_filter_source_paths(found INCLUDE "/tests/[^/]*_test\\.cpp$")
    list(APPEND sources ${found_sources})
    list(APPEND tests ${found})
    file(GLOB_RECURSE found_extras CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/extra.cmake)
    ps_filter_source_paths(found_extras INCLUDE "/tests/extra\\.cmake$")
    list(APPEND extras ${found_extras})
  endforeach()
  set(shared_objects "")
  foreach(objects ${ARG_OBJECTS})
    get_target_property(shared_sources ${objects} SOURCES)
    list(REMOVE_ITEM sources ${shared_sources})
    list(APPEND shared_objects $<TARGET_OBJECTS:${objects}>)
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name}_objects PUBLIC ${ARG_LIBS})
  set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                                   VISIBILITY_INLINES_HIDDEN ON)
  if(NOT ARG_SEPARATE)
    ps_unity_sources(${name}_objects ALONE ${ARG_ALONE})
  endif()
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects> ${shared_objects})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_VERSION_SCRIPT AND EXISTS ${ARG_VERSION_SCRIPT})
    target_link_options(${name} PRIVATE -Wl,--version-script=${ARG_VERSION_SCRIPT})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_VERSION_SCRIPT})
  endif()
  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_objects> ${shared_objects})
  target_include_directories(${name}_internal PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name}_internal PUBLIC ${ARG_LIBS})
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    ps_add_gtest(${name}_${test_name} SOURCES ${test_source} LIBS ${name}_internal)
  endforeach()
  foreach(extra ${extras})
    include(${extra})
  endforeach()
endfunction()

# ps_task_loader_copy(<task>)
# A server task runs in a copy of the task loader named after the task, in
# the program folder beside lib<task>.so: a copy, not a link, because the
# process is known by the name of its executable.
function(ps_task_loader_copy task)
  if(TARGET ${task} AND TARGET taskloader)
    add_custom_command(TARGET ${task} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:taskloader> ${CMAKE_BINARY_DIR}/bin/${task}
      VERBATIM)
    add_dependencies(${task} taskloader)
  endif()
  if(TARGET ${task} AND TARGET domsim_all)
    add_dependencies(domsim_all ${task})
  endif()
endfunction()
