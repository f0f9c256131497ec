# On a machine without GoogleTest (find_package(GTest) disabled), the quick
# start still works: the dev preset configures without the tests, builds, and
# its run target runs the client and the example. A configure that asks for
# the tests must fail and name the option that turns them off.
# Usage: cmake -DSOURCE=<repository> -DWORK=<scratch dir> -P configure_without_gtest.cmake
file(REMOVE_RECURSE "${WORK}")

function(configure dir)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --preset dev -S "${SOURCE}" -B "${WORK}/${dir}"
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ${ARGN}
    WORKING_DIRECTORY "${SOURCE}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

configure(run)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the dev configure failed without GoogleTest:\n${out}")
endif()
if(NOT out MATCHES "GoogleTest was not found: the tests are not built")
  message(FATAL_ERROR "the dev configure did not say the tests are left out:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/run" --target run
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Hello World!-noise\n[0-9a-f]+\n")
  message(FATAL_ERROR "the run target failed without GoogleTest:\n${out}")
endif()
message(STATUS "without GoogleTest the dev build runs the client and the example")

configure(tests -DNOISETAP_TESTS=ON)
if(rc EQUAL 0)
  message(FATAL_ERROR "a configure asking for the tests succeeded without GoogleTest:\n${out}")
endif()
if(NOT out MATCHES "GoogleTest was not found, and NOISETAP_TESTS=ON.*-DNOISETAP_TESTS=OFF")
  message(FATAL_ERROR "configure failed without naming NOISETAP_TESTS:\n${out}")
endif()
message(STATUS "asking for the tests without GoogleTest fails and names NOISETAP_TESTS")
