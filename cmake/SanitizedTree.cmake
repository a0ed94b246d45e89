# The sanitized tree: the default build configures a second tree of the same
# sources in <build>/sanitized with AddressSanitizer and UBSan
# (PS_SANITIZE) and builds there only what its runs need: the fuzz
# targets, the DLP engine's address-sanitizer check, the keyword table's
# bounds test and, for the demo, every program and library of bin/ (each
# source compiled once more). The default build's tests run those programs
# (ps_sanitized_run); the fuzz targets themselves are not built plain then.
#
#   PS_SANITIZER_RUNS    on in a plain build (OFF: the fuzz smoke tests run
#                        the plain fuzz targets, as without the tree)
#   PS_SANITIZED_SUBTREE set for the sanitized tree itself
option(PS_SANITIZER_RUNS "Run the fuzz smoke tests and the demo in a sanitized tree of the build" ON)
option(PS_SANITIZED_SUBTREE "This is the sanitized tree of another build" OFF)
if(PS_SANITIZE OR PS_TSAN OR PS_FUZZ OR PS_SANITIZED_SUBTREE)
  set(PS_SANITIZER_RUNS OFF)
endif()
set(PS_SANITIZED_BINARY_DIR ${CMAKE_BINARY_DIR}/sanitized)

if(PS_SANITIZED_SUBTREE)
  # Line tables for the reports, and no optimization: the sanitizers find
  # as much at -O0 (nothing of a bad access is optimized away), and the tree
  # compiles in less than half the time -O1 takes; its runs (the fuzz smoke
  # tests, one demo) are short enough to bear the slower code.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O0 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O0 -g1 -DNDEBUG")
endif()

# After every module: the sanitized tree's one build target, or the default
# build's step that configures and builds that tree.
function(ps_sanitized_tree_finish)
  if(PS_SANITIZED_SUBTREE)
    get_property(targets GLOBAL PROPERTY PS_SANITIZED_TARGETS)
    if("PS_DELIVERABLES" IN_LIST targets)
      list(REMOVE_ITEM targets PS_DELIVERABLES)
      ps_collect_deliverables(${CMAKE_SOURCE_DIR} targets)
      if(TARGET varnex_kvpe_pol)
        list(APPEND targets varnex_kvpe_pol)
      endif()
    endif()
    list(REMOVE_DUPLICATES targets)
    add_custom_target(sanitized_runs)
    foreach(target ${targets})
      if(TARGET ${target})
        add_dependencies(sanitized_runs ${target})
      endif()
    endforeach()
    return()
  endif()
  if(NOT PS_SANITIZER_RUNS)
    return()
  endif()
  include(ExternalProject)
  ExternalProject_Add(sanitized_tree
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${PS_SANITIZED_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DPS_SANITIZE=ON -DPS_SANITIZED_SUBTREE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target sanitized_runs
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_CONFIGURE ON
    USES_TERMINAL_BUILD ON)
endfunction()

# The programs and libraries that land in bin/ (those with an output folder
# of their own elsewhere - tests, fuzz targets, engine fixtures - left out),
# but for those the demo never runs: the administration front end's syntax
# checker and the installer (their parsers have fuzz targets of their own).
set(PS_SANITIZED_NOT_RUN exprcheck fixdeploy)
function(ps_collect_deliverables directory out_var)
  set(found ${${out_var}})
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(target IN_LIST PS_SANITIZED_NOT_RUN)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    string(FIND "${output}/" "${CMAKE_BINARY_DIR}/bin/" at)
    if(NOT output OR at EQUAL 0)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    ps_collect_deliverables(${subdirectory} found)
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()
