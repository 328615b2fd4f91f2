# Writes OUTPUT, a header defining TQ_COMMIT as the short commit (12 hex digits)
# checked out in the git clone whose top folder is SOURCE, or as "unknown" when
# SOURCE is no such top folder (a tarball, a copy inside another clone, a clone
# without a commit, no git). The file is left alone when it already says so.
# Usage: cmake -DSOURCE=<folder> -DOUTPUT=<header> -P commit-header.cmake

set(commit unknown)
find_program(tq_git git)
if(tq_git)
  execute_process(COMMAND "${tq_git}" -C "${SOURCE}" rev-parse --show-toplevel --short=12 HEAD
    RESULT_VARIABLE status OUTPUT_VARIABLE lines ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND lines MATCHES "^([^\n]+)\n([0-9a-f]+)$")
    set(top "${CMAKE_MATCH_1}")
    set(hash "${CMAKE_MATCH_2}")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" source)
    if(top STREQUAL source)
      set(commit "${hash}")
    endif()
  endif()
endif()

set(content "// Written by cmake/commit-header.cmake.\n#define TQ_COMMIT \"${commit}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
