# Build stamps: version, short commit id of the tree, build time (UTC).
#
# Included from the project it writes generated/stamps.h once and adds the
# target qos_stamps, which runs this same file in script mode on every build,
# so the commit id and the build time are those of the build, not of the last
# configure. The header is only rewritten when its text changes.

function(qos_write_stamps source_dir out version)
  execute_process(
    COMMAND git -c safe.directory=* -C ${source_dir} rev-parse HEAD
    OUTPUT_VARIABLE commit
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE git_rc)
  if(git_rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${commit}" 0 7 commit)
  elseif("$ENV{QOS_GIT_COMMIT}" MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
    # A copy of the tree made from a checkout (scripts/package.sh) names its commit.
    string(SUBSTRING "$ENV{QOS_GIT_COMMIT}" 0 7 commit)
  else()
    # A tree without git metadata (an exported tarball) still gets a well-formed stamp.
    set(commit "0000000")
  endif()
  string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(QOS_VERSION "${version}")
  set(QOS_GIT_COMMIT "${commit}")
  set(QOS_BUILD_TIME "${build_time}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/stamps.h.in ${out} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  qos_write_stamps("${QOS_SOURCE_DIR}" "${QOS_STAMPS_OUT}" "${QOS_VERSION}")
  return()
endif()

set(QOS_VERSION "0.2.10")
set(QOS_STAMPS_OUT ${PROJECT_BINARY_DIR}/generated/stamps.h)
qos_write_stamps("${PROJECT_SOURCE_DIR}" "${QOS_STAMPS_OUT}" "${QOS_VERSION}")
add_custom_target(qos_stamps
  COMMAND ${CMAKE_COMMAND}
    -DQOS_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DQOS_STAMPS_OUT=${QOS_STAMPS_OUT}
    -DQOS_VERSION=${QOS_VERSION}
    -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${QOS_STAMPS_OUT}
  COMMENT "Build stamps"
  VERBATIM)
