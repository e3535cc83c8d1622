# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DQUELMARI_SOURCE_DIR=... -DEXPECT=... -P expect_configure_failure.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -DQUELMARI_SOURCE_DIR=${QUELMARI_SOURCE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${WORK_DIR})
if(result EQUAL 0)
  message(FATAL_ERROR "the configure passed, but it must refuse:\n${output}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
string(FIND "${flat}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the configure failed, but not for the expected reason (\"${EXPECT}\"):\n${output}")
endif()
message(STATUS "configure refused, as it must be: ${EXPECT}")
