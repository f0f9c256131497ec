# Checks that an object's symbol table is the module's interface and nothing
# more: usage  cmake -DNM=<nm> -DREADELF=<readelf> -DOBJECT=<file.o> -P check_symbols.cmake

function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} ${OBJECT}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} ${OBJECT} failed")
  endif()
  string(REGEX MATCHALL "[^ \n]+\n" names "${text}")
  list(TRANSFORM names STRIP)
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${READELF} -h ${OBJECT} OUTPUT_VARIABLE header)
if(NOT header MATCHES "Type:[ ]+REL " OR NOT header MATCHES "Machine:[ ]+Advanced Micro Devices X86-64")
  message(FATAL_ERROR "${OBJECT} is not an x86-64 relocatable object:\n${header}")
endif()

symbols(defined --defined-only --extern-only)
symbols(undefined --undefined-only)
if(NOT defined STREQUAL "randombytes;randombytes_close")
  message(FATAL_ERROR "${OBJECT} defines [${defined}], expected [randombytes;randombytes_close]")
endif()
if(NOT undefined STREQUAL "close;open;read;sleep")
  message(FATAL_ERROR "${OBJECT} needs [${undefined}], expected [close;open;read;sleep]")
endif()
message(STATUS "${OBJECT}: defines ${defined}; needs ${undefined}")
