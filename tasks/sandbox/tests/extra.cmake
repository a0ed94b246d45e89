# The sandbox task's tests run on a data directory made by the simulated
# server's setup, with mails parked by the real scanners, against the test
# analysis server (platform/sandbox).
file(GLOB ZELK_TESTS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_source ${ZELK_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  if(TARGET zrnzelk_${test_name})
    target_include_directories(zrnzelk_${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/scanners/tests
                                                             ${CMAKE_SOURCE_DIR}/platform/notes/tests
                                                             ${CMAKE_SOURCE_DIR}/scanners/virus/tests
                                                             ${CMAKE_SOURCE_DIR}/platform/engines/noksi/tests)
    target_link_libraries(zrnzelk_${test_name} PRIVATE domsim_nsf zelkpeer)
    target_compile_definitions(zrnzelk_${test_name} PRIVATE DOMSIM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(zrnzelk_${test_name} domsim_all)
    if(TARGET noksi_test_support)
      target_link_libraries(zrnzelk_${test_name} PRIVATE noksi_test_support)
    endif()
  endif()
endforeach()

# Fuzz targets of the readers of outside input (smoke runs in the suite).
ps_add_fuzzer(zrnzelk_report_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_report_fuzz.cpp
  LIBS zrnzelk_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/report)
ps_add_fuzzer(zrnzelk_command_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zelk_command_fuzz.cpp
  LIBS zrnzelk_internal
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/command)
