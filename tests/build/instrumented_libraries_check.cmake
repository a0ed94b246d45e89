# instrumented_libraries_check.cmake - in a fuzzing build the libraries the
# fuzz targets drive carry coverage instrumentation, not only the targets.
#
#   cmake -DNM=<nm> -DLIBRARIES=<a;b> -P instrumented_libraries_check.cmake
cmake_minimum_required(VERSION 3.20)
foreach(library ${LIBRARIES})
  execute_process(COMMAND ${NM} -A ${library} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "instrumented_libraries_check: ${NM} ${library} failed: ${errors}")
  endif()
  if(NOT symbols MATCHES "__sanitizer_cov_")
    message(FATAL_ERROR "instrumented_libraries_check: ${library} has no coverage instrumentation")
  endif()
endforeach()
