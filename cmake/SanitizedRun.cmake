# Runs one program of the sanitized tree (cmake -P, see ps_sanitized_run):
#   PROGRAM, ARGUMENTS (separated by "|"), REPORTS (a folder for the sanitizers'
#   reports), OPTIONS (more ASAN_OPTIONS entries), SUPPRESSIONS (LeakSanitizer),
#   LIBRARIES (the tree's folder of programs and libraries).
# Every process the program starts inherits the options, so a report of a
# child process (a server task of the demo) lands in REPORTS as well. The
# run fails on the program's exit status and on any report.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "${PROGRAM} is missing: the sanitized tree was not built")
endif()
file(REMOVE_RECURSE "${REPORTS}")
file(MAKE_DIRECTORY "${REPORTS}")
set(asan "halt_on_error=1:abort_on_error=0:detect_leaks=1:log_path=${REPORTS}/asan")
if(OPTIONS)
  set(asan "${asan}:${OPTIONS}")
endif()
set(ENV{ASAN_OPTIONS} "${asan}")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1:log_path=${REPORTS}/ubsan")
set(ENV{LSAN_OPTIONS} "suppressions=${SUPPRESSIONS}:print_suppressions=0")
# AddressSanitizer intercepts dlopen, so the loader takes the sanitizer's
# runtime for the caller and never searches the calling library's RUNPATH:
# a library loaded by its bare name from beside its user ($ORIGIN, as
# liblumbrin loads the conversion kit) would not be found. The tree's folder
# on the library path stands in for that search.
if(DEFINED ENV{LD_LIBRARY_PATH} AND NOT "$ENV{LD_LIBRARY_PATH}" STREQUAL "")
  set(ENV{LD_LIBRARY_PATH} "${LIBRARIES}:$ENV{LD_LIBRARY_PATH}")
else()
  set(ENV{LD_LIBRARY_PATH} "${LIBRARIES}")
endif()
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
execute_process(COMMAND "${PROGRAM}" ${arguments} RESULT_VARIABLE status)
file(GLOB reports "${REPORTS}/*")
foreach(report ${reports})
  file(READ "${report}" text)
  message("---- ${report}\n${text}")
endforeach()
list(LENGTH reports count)
if(count GREATER 0)
  message(FATAL_ERROR "${count} sanitizer report(s) from ${PROGRAM}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${status}")
endif()
