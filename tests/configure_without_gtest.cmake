# On a machine without GoogleTest (find_package(GTest) disabled), the quick
# start still works: the dev preset configures without the tests, builds, and
# its run target runs the client and the example. A configure that asks for
# the tests must fail and name the option that turns them off. In a copy of
# the sources, the workflows as a user types them: test stops at its
# configure step, naming GoogleTest and how to install it; then run, in the
# same build tree, and a plain configure and build still work.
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

# The copy's build tree starts from a cache that hides GoogleTest, as a
# workflow takes no -D options; the plain build is configured with it.
set(copy "${WORK}/src")
file(MAKE_DIRECTORY "${copy}")
foreach(input CMakeLists.txt CMakePresets.json LICENSE client.cpp cmake examples man randombytes tests)
  file(COPY "${SOURCE}/${input}" DESTINATION "${copy}")
endforeach()
file(WRITE "${copy}/build/dev/CMakeCache.txt" "CMAKE_DISABLE_FIND_PACKAGE_GTest:BOOL=ON\n")
function(in_copy)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${copy}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

in_copy("${CMAKE_COMMAND}" --workflow --preset test)
if(rc EQUAL 0)
  message(FATAL_ERROR "the test workflow succeeded without GoogleTest:\n${out}")
endif()
if(NOT out MATCHES "GoogleTest was not found.*apt-get[ \n]+install[ \n]+libgtest-dev.*\\.ci/install-deps"
    OR out MATCHES "No tests were found|Build files have been written")
  message(FATAL_ERROR "the test workflow did not stop at its configure step, "
    "naming GoogleTest and how to install it:\n${out}")
endif()
message(STATUS "without GoogleTest the test workflow stops at configure and says what to install")

in_copy("${CMAKE_COMMAND}" --workflow --preset run)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Hello World!-noise\n[0-9a-f]+\n")
  message(FATAL_ERROR "after the test workflow, the run workflow failed without GoogleTest:\n${out}")
endif()
message(STATUS "then the run workflow, in the same build tree, runs the client and the example")

in_copy("${CMAKE_COMMAND}" -S . -B build/plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
if(rc EQUAL 0)
  in_copy("${CMAKE_COMMAND}" --build build/plain)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a plain configure and build failed without GoogleTest:\n${out}")
endif()
message(STATUS "and a plain configure and build succeed")
