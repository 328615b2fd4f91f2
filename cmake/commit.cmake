# The commit `tq-k8s version` names: a header that defines TQ_COMMIT, rewritten
# at every build by commit-header.cmake (a new commit needs no new configure),
# touched only when the commit changes, so that an unchanged one rebuilds nothing.

set(tq_commit_header "${PROJECT_BINARY_DIR}/generated/tq_commit.h")
add_custom_target(tq_commit
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${PROJECT_SOURCE_DIR}" "-DOUTPUT=${tq_commit_header}"
          -P "${CMAKE_CURRENT_LIST_DIR}/commit-header.cmake"
  BYPRODUCTS "${tq_commit_header}"
  VERBATIM)
add_dependencies(tq_k8s tq_commit)
target_include_directories(tq_k8s PRIVATE "${PROJECT_BINARY_DIR}/generated")
