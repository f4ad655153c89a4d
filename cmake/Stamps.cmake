# Build stamps: version, short commit id of the tree, build time (UTC).
set(QOS_VERSION "0.2.10")
execute_process(
  COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE QOS_GIT_COMMIT
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0 OR NOT QOS_GIT_COMMIT MATCHES "^[0-9a-f]+$")
  # A tree without git metadata (an exported tarball) still gets a well-formed stamp.
  set(QOS_GIT_COMMIT "0000000")
endif()
string(TIMESTAMP QOS_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/stamps.h.in ${PROJECT_BINARY_DIR}/generated/stamps.h @ONLY)
