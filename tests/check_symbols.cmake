# Checks that an object is the module as the target needs it: a relocatable
# object for the target's machine, whose symbol table is the module's
# interface and nothing more, that carries the target's control-flow
# protection property and a non-executable stack note. Usage:
#   cmake -DREADELF=<readelf> -DTABLE=<targets.tsv> -DTRIPLET=<the compiler's
#         -dumpmachine> -DOBJECT=<file.o> -P check_symbols.cmake
cmake_minimum_required(VERSION 3.25)

# The target's row of targets.tsv, by the triplet of the compiler that made
# the object: the machine its objects are for, and their control-flow
# property ("-" for none; only x86 and aarch64 have one in Debian's
# toolchains). A target without a row fails the check.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
noisetap_target_facts(${TABLE} ${TRIPLET} target)
if(DEFINED target_error)
  message(FATAL_ERROR "${target_error}")
endif()
set(machine "${target_elf}")
if(target_cfi STREQUAL "IBT,SHSTK")
  set(property "x86 feature: IBT, SHSTK")
elseif(target_cfi STREQUAL "BTI,PAC")
  set(property "AArch64 feature: BTI, PAC")
elseif(target_cfi STREQUAL "-")
  set(property "")
else()
  message(FATAL_ERROR "${TABLE}: the ${target_preset} row's cfi \"${target_cfi}\" is none that "
    "this check knows (IBT,SHSTK, BTI,PAC or -)")
endif()

# The object's global symbols from its symbol table: those it defines with
# default visibility (its interface; hidden ones, such as the i386 PC
# thunks, stay inside whatever links it) and those it needs, less the ones
# the linker itself provides: the GOT (x86), the MIPS o32 global pointer
# and the PowerPC64 TOC base.
set(linker_provided _GLOBAL_OFFSET_TABLE_ _gp_disp .TOC.)
# readelf translates its headings and notes; the patterns below are its
# English (C locale) output. LC_ALL=C also overrides LANGUAGE, which GNU
# gettext honours under any other locale (C.UTF-8 included).
set(readelf ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF})
execute_process(COMMAND ${readelf} -W -s ${OBJECT} OUTPUT_VARIABLE table
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" table "${table}")
set(defined)
set(undefined)
foreach(line IN LISTS table)
  # Num: Value Size Type Bind Vis [<localentry>: N] Ndx Name; the bracket
  # is PowerPC64's local entry point offset.
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +([A-Z]+)( +\\[[^]]*\\])? +([A-Z0-9]+) +([^ ]+)$")
    if(CMAKE_MATCH_4 STREQUAL "UND")
      if(NOT CMAKE_MATCH_5 IN_LIST linker_provided)
        list(APPEND undefined ${CMAKE_MATCH_5})
      endif()
    elseif(CMAKE_MATCH_2 STREQUAL "DEFAULT")
      list(APPEND defined ${CMAKE_MATCH_5})
    endif()
  endif()
endforeach()
list(SORT defined)
list(SORT undefined)

execute_process(COMMAND ${readelf} -W -h -S -n ${OBJECT} OUTPUT_VARIABLE elf
  COMMAND_ERROR_IS_FATAL ANY)
if(NOT elf MATCHES "Type:[ ]+REL " OR NOT elf MATCHES "Machine:[ ]+${machine}\n")
  message(FATAL_ERROR "${OBJECT} is not a relocatable object for ${machine}:\n${elf}")
endif()
if(property MATCHES "^AArch64")
  # AArch64 objects carry the property in one of two forms: binutils before
  # 2.45 and gcc before 16 write a .note.gnu.property ("BTI, PAC", and
  # ", GCS" where the compiler knows it); gcc 16 writes build attributes in
  # .ARM.attributes instead (Tag_Feature_BTI: 1 and so on), which the
  # linker turns into the note of the program. Either must say BTI and PAC.
  execute_process(COMMAND ${readelf} -W -A ${OBJECT} OUTPUT_VARIABLE attributes
    COMMAND_ERROR_IS_FATAL ANY)
  if(elf MATCHES "Properties: +AArch64 feature: BTI, PAC(, GCS)?\n")
    set(property "AArch64 feature: BTI, PAC${CMAKE_MATCH_1} (note)")
  elseif(attributes MATCHES "Tag_Feature_BTI:[ \t]+1 [^\n]*\n[ \t]+Tag_Feature_PAC:[ \t]+1 [^\n]*\n([ \t]+Tag_Feature_GCS:[ \t]+1 )?")
    set(gcs "")
    if(CMAKE_MATCH_1)
      set(gcs ", GCS")
    endif()
    set(property "AArch64 feature: BTI, PAC${gcs} (build attributes)")
  else()
    message(FATAL_ERROR "${OBJECT} lacks the property \"${property}\", as a note or as "
      "build attributes:\n${elf}\n${attributes}")
  endif()
elseif(property AND NOT elf MATCHES "Properties: +${property}\n")
  message(FATAL_ERROR "${OBJECT} lacks the property \"${property}\":\n${elf}")
elseif(NOT property)
  set(property "no control-flow property on this target")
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
message(STATUS "${OBJECT}: ${target_preset}: ${machine}, ${property}, stack not executable; "
  "defines ${defined}; needs ${undefined}")
