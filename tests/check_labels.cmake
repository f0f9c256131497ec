# Every test of the build tree BUILD carries exactly one label of LABELS: a
# contributor runs a part of the suite by its label, and a test without one
# would be in no part. Besides, a test may carry EXTRA, a label across that
# part, only where its one label is EXTRA_OF.
# cmake -DCTEST=... -DBUILD=... -DCONFIG=... "-DLABELS=a;b" -DEXTRA=x
#       -DEXTRA_OF=a -P check_labels.cmake
cmake_minimum_required(VERSION 3.25)

# A single-configuration tree configured without a build type has none:
# then no -C, which would take the next argument for the configuration
# (and list nothing, but run the whole suite, this test again included).
set(config "")
if(CONFIG)
  set(config -C ${CONFIG})
endif()
execute_process(COMMAND ${CTEST} --show-only=json-v1 --test-dir ${BUILD} ${config}
  OUTPUT_VARIABLE json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${rc})")
endif()
string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest lists no tests in ${BUILD}")
endif()

# The labels of one test's JSON object in out; each string(JSON) parses its
# whole input, so the tree's listing is taken apart one test at a time.
function(labels_of out test)
  set(labels "")
  string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
  if(NOT none)
    string(JSON n LENGTH "${properties}")
    # foreach(RANGE) would count down from 0 through -1 for an empty list.
    while(n GREATER 0)
      math(EXPR n "${n} - 1")
      string(JSON property GET "${properties}" ${n} name)
      if(property STREQUAL "LABELS")
        string(JSON values GET "${properties}" ${n} value)
        string(JSON k LENGTH "${values}")
        while(k GREATER 0)
          math(EXPR k "${k} - 1")
          string(JSON label GET "${values}" ${k})
          list(APPEND labels ${label})
        endwhile()
      endif()
    endwhile()
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

set(wrong "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON test GET "${json}" tests ${i})
  string(JSON name GET "${test}" name)
  labels_of(labels "${test}")
  list(JOIN labels ", " shown)
  if(EXTRA IN_LIST labels)
    list(REMOVE_ITEM labels ${EXTRA})
    if(NOT labels STREQUAL EXTRA_OF)
      list(APPEND wrong "${name}: ${EXTRA} with labels other than ${EXTRA_OF} alone (${shown})")
      continue()
    endif()
  endif()
  list(LENGTH labels n)
  if(NOT n EQUAL 1)
    list(APPEND wrong "${name}: ${n} labels (${shown})")
  elseif(NOT labels IN_LIST LABELS)
    list(APPEND wrong "${name}: label ${labels}, not one of the set")
  endif()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " wrong)
  list(JOIN LABELS ", " set)
  message(FATAL_ERROR "tests without exactly one label of ${set}:\n  ${wrong}")
endif()
list(JOIN LABELS ", " set)
message(STATUS "${count} tests, each with one label of ${set}")
