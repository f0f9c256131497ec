# A developer configure on a machine without GoogleTest must fail and name
# the option that turns the tests off.
# Usage: cmake -DSOURCE=<repository> -DWORK=<scratch dir> -P configure_without_gtest.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja -DNOISETAP_DEVELOPER=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "configure without GoogleTest succeeded:\n${out}")
endif()
if(NOT out MATCHES "GoogleTest was not found.*-DNOISETAP_DEVELOPER=OFF")
  message(FATAL_ERROR "configure failed without naming NOISETAP_DEVELOPER:\n${out}")
endif()
message(STATUS "configure without GoogleTest failed as it should")
