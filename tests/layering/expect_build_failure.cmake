# cmake -DBUILD_DIR=... -DTARGET=... -DEXPECT=... -P expect_build_failure.cmake
# Passes only when building TARGET fails with EXPECT in its output: the build itself refuses it.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but it must not:\n${output}")
endif()
string(FIND "${output}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not for the expected reason (\"${EXPECT}\"):\n${output}")
endif()
message(STATUS "${TARGET} refused, as it must be: ${EXPECT}")
