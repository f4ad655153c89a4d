# Build stamps: version, short commit id of the tree, and a build time that
# is the same for every build of one commit: SOURCE_DATE_EPOCH when it is
# set, otherwise the commit's own time (reproducible builds).
#
# Included from the project it writes generated/stamps.h and adds the target
# qos_stamps, which runs this same file in script mode on every build, so a
# new commit is seen without a new configure. The header is only rewritten
# when its text changes: a build of the same commit relinks nothing.

function(qos_write_stamps source_dir out version)
  execute_process(
    COMMAND git -c safe.directory=* -C ${source_dir} log -1 --format=%H%n%ct
    OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE git_rc)
  if(git_rc EQUAL 0 AND head MATCHES "^([0-9a-f]+)\n([0-9]+)$")
    string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 commit)
    set(commit_time "${CMAKE_MATCH_2}")
  elseif("$ENV{QOS_GIT_COMMIT}" MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
    # A copy of the tree made from a checkout (scripts/package.sh) names its
    # commit; its package build sets SOURCE_DATE_EPOCH.
    string(SUBSTRING "$ENV{QOS_GIT_COMMIT}" 0 7 commit)
    set(commit_time 0)
  else()
    # A tree without git metadata (an exported tarball) still gets well-formed stamps.
    set(commit "0000000")
    set(commit_time 0)
  endif()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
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

set(QOS_STAMPS_OUT ${PROJECT_BINARY_DIR}/generated/stamps.h)
qos_write_stamps("${PROJECT_SOURCE_DIR}" "${QOS_STAMPS_OUT}" "${PROJECT_VERSION}")
add_custom_target(qos_stamps
  COMMAND ${CMAKE_COMMAND}
    -DQOS_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DQOS_STAMPS_OUT=${QOS_STAMPS_OUT}
    -DQOS_VERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${QOS_STAMPS_OUT}
  COMMENT "Build stamps"
  VERBATIM)
