# checkout_path_check.cmake - configures the project as a checkout lying
# below folders named tests, fuzz and bench, and checks that the libraries
# still get their sources and the test programs theirs.
#
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<gen> -P checkout_path_check.cmake
#
# The checkout is a symbolic link: CMake keeps the path as given, so the
# build sees the folder names without a copy of the tree.
cmake_minimum_required(VERSION 3.20)
foreach(required SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT ${required})
    message(FATAL_ERROR "checkout_path_check: ${required} not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tests/fuzz/bench)
set(checkout ${WORK_DIR}/tests/fuzz/bench/checkout)
file(CREATE_LINK ${SOURCE_DIR} ${checkout} SYMBOLIC RESULT link_result)
if(NOT link_result EQUAL 0)
  message(FATAL_ERROR "checkout_path_check: cannot link ${checkout}: ${link_result}")
endif()

# Each source on its own (PS_UNITY OFF): the batches would hide which
# source went where; which sources a library gets is the same either way.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${checkout} -B ${WORK_DIR}/build -G ${GENERATOR} -DPS_UNITY=OFF
                RESULT_VARIABLE configure_result OUTPUT_VARIABLE configure_output ERROR_VARIABLE configure_output)
if(NOT configure_result EQUAL 0)
  message(FATAL_ERROR "checkout_path_check: configure failed:\n${configure_output}")
endif()

# What the generated build compiles, as one text to search.
file(GLOB_RECURSE build_files ${WORK_DIR}/build/build.ninja ${WORK_DIR}/build/*/build.make)
set(build_text "")
foreach(build_file ${build_files})
  file(READ ${build_file} content)
  string(APPEND build_text "${content}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

set(failures "")
# One library of each kind of build rule: a plain folder glob (notes), the
# servertask glob, a ps_module_library and the DLP library's own compile
# under ThreadSanitizer; the DLP library's objects (which the sanitized
# tree compiles again under AddressSanitizer, from the same rule) and the
# step that builds that tree.
foreach(expected "notes_objects.dir/src/formula_codec.cpp.o"
                 "zrncore.dir/model/kv_rich_text.cpp.o"
                 "lumbrin_objects.dir/"
                 "varnex_thread_sanitized.dir/api/VarnexConvertApi.cpp.o"
                 "varnex_objects.dir/api/VarnexConvertApi.cpp.o"
                 "sanitized_tree-build"
                 "notes_formula_test.dir/tests/formula_test.cpp.o")
  string(FIND "${build_text}" "${expected}" at)
  if(at EQUAL -1)
    list(APPEND failures "missing ${expected}")
  endif()
endforeach()
# Test sources never land in a library.
if(build_text MATCHES "zrncore\\.dir/[^ \n]*/tests/")
  list(APPEND failures "a test source is compiled into zrncore")
endif()
if(failures)
  message(FATAL_ERROR "checkout_path_check: built from ${checkout}:\n  ${failures}")
endif()
message(STATUS "checkout_path_check: the libraries build from a checkout under tests/fuzz/bench")
