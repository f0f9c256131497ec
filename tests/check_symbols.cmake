# Checks that an object is the module as the target needs it: a relocatable
# object for the target's machine, whose symbol table is the module's
# interface and nothing more, that carries the target's control-flow
# protection property and a non-executable stack note. Usage:
#   cmake -DREADELF=<readelf> -DPROCESSOR=<CMAKE_SYSTEM_PROCESSOR>
#         -DOBJECT=<file.o> -P check_symbols.cmake

if(PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(machine "Advanced Micro Devices X86-64")
  set(property "x86 feature: IBT, SHSTK")
elseif(PROCESSOR MATCHES "^i[3-6]86$")
  set(machine "Intel 80386")
  set(property "x86 feature: IBT, SHSTK")
elseif(PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(machine "AArch64")
  set(property "AArch64 feature: BTI, PAC")
else()
  message(FATAL_ERROR "no expectations for the processor '${PROCESSOR}'")
endif()

# The object's global symbols from its symbol table: those it defines with
# default visibility (its interface; hidden ones, such as the i386 PC
# thunks, stay inside whatever links it) and those it needs, less the GOT
# symbol that the linker itself provides.
execute_process(COMMAND ${READELF} -W -s ${OBJECT} OUTPUT_VARIABLE table
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" table "${table}")
set(defined)
set(undefined)
foreach(line IN LISTS table)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +([A-Z]+) +([A-Z0-9]+) +([^ ]+)$")
    if(CMAKE_MATCH_3 STREQUAL "UND")
      if(NOT CMAKE_MATCH_4 STREQUAL "_GLOBAL_OFFSET_TABLE_")
        list(APPEND undefined ${CMAKE_MATCH_4})
      endif()
    elseif(CMAKE_MATCH_2 STREQUAL "DEFAULT")
      list(APPEND defined ${CMAKE_MATCH_4})
    endif()
  endif()
endforeach()
list(SORT defined)
list(SORT undefined)

execute_process(COMMAND ${READELF} -W -h -S -n ${OBJECT} OUTPUT_VARIABLE elf
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT elf MATCHES "Type:[ ]+REL " OR NOT elf MATCHES "Machine:[ ]+${machine}\n")
  message(FATAL_ERROR "${OBJECT} is not a relocatable object for ${machine}:\n${elf}")
endif()
if(NOT elf MATCHES "Properties: +${property}\n")
  message(FATAL_ERROR "${OBJECT} lacks the property \"${property}\":\n${elf}")
endif()
# The note's section flags (the column after the entry size) must not say X.
if(NOT elf MATCHES "\\.note\\.GNU-stack +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +([A-Z]*) ")
  message(FATAL_ERROR "${OBJECT} has no .note.GNU-stack: its stack would be executable")
endif()
if(CMAKE_MATCH_1 MATCHES "X")
  message(FATAL_ERROR "${OBJECT} asks for an executable stack (flags ${CMAKE_MATCH_1})")
endif()

if(NOT defined STREQUAL "randombytes;randombytes_close")
  message(FATAL_ERROR "${OBJECT} defines [${defined}], expected [randombytes;randombytes_close]")
endif()
if(NOT undefined STREQUAL "close;open;read;sleep")
  message(FATAL_ERROR "${OBJECT} needs [${undefined}], expected [close;open;read;sleep]")
endif()
message(STATUS "${OBJECT}: ${machine}, ${property}, stack not executable; "
  "defines ${defined}; needs ${undefined}")
