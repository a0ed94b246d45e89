# The script filter's line tests under a fuzz target, with a smoke run in
# the suite (seed corpus in corpus/script_lines).
ps_add_fuzzer(zrnscan_script_lines_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_lines_fuzz.cpp LIBS zrnscan
              CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/script_lines)
