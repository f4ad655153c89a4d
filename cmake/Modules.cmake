# One static library per module: every .cpp of the module's folder (not its
# sub-folders, which are modules of their own).
#   qos_module(tc DIR tc DEPS qos_errors qos_logger PkgConfig::MNL)
function(qos_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${M_DIR}/*.cpp)
  if(srcs)
    add_library(qos_${name} STATIC ${srcs})
    target_include_directories(qos_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qos_${name} PUBLIC ${M_DEPS})
  else()
    add_library(qos_${name} INTERFACE)
    target_include_directories(qos_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qos_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Tests of one module, one binary per kind of test:
#   *_test.cpp         label "unit"   (no kernel changes, no Docker)
#   *_netns_test.cpp   label "netns"  (own network namespaces, real kernel)
#   *_docker_test.cpp  label "docker" (the real Docker Engine)
# Every binary also carries the module's name as a label:
#   ctest -L tc        runs everything of the codec.
#   qos_tests(tc DIR tc DEPS qos_tc)
function(qos_tests name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/tests/${T_DIR})
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB netns CONFIGURE_DEPENDS ${dir}/*_netns_test.cpp)
  file(GLOB docker CONFIGURE_DEPENDS ${dir}/*_docker_test.cpp)
  set(unit ${all})
  if(netns)
    list(REMOVE_ITEM unit ${netns})
  endif()
  if(docker)
    list(REMOVE_ITEM unit ${docker})
  endif()
  foreach(kind unit netns docker)
    if(${kind})
      set(bin ${name}_${kind}_tests)
      add_executable(${bin} ${${kind}})
      target_link_libraries(${bin} PRIVATE ${T_DEPS} qos_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${bin} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      gtest_discover_tests(${bin}
        DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${name}."
        TEST_LIST ${bin}_TESTS)
      # Both labels go on every discovered test. (gtest_discover_tests'
      # PROPERTIES would split the list and keep only the first label.)
      set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${bin}_labels.cmake)
      file(WRITE ${labels_file}
        "if(DEFINED ${bin}_TESTS AND NOT \"\${${bin}_TESTS}\" STREQUAL \"\")\n"
        "  set_tests_properties(\${${bin}_TESTS} PROPERTIES LABELS \"${kind};${name}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
  endforeach()
endfunction()
