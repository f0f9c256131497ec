# Reads targets.tsv, the one table of targets (its header says what each
# field is), for the tests and the check scripts:
#
#   noisetap_target_facts(TABLE TRIPLET PREFIX)
#
# sets PREFIX_preset, PREFIX_elf, PREFIX_cfi and PREFIX_audit from the row of
# the target whose objects a compiler for TRIPLET (its -dumpmachine) makes:
# the row with that triplet, or else the rows with the same processor (the
# triplet's first part, so x86_64-pc-linux-gnu is the x86_64 row's), which
# must agree. Where no row fits, PREFIX_error says why and the rest is unset:
# a check for an unknown target fails rather than passes unchecked.
#
#   noisetap_targets(TABLE PREFIX)
#
# sets PREFIX_columns (the header's names) and, for each row, PREFIX_presets
# (in order) and PREFIX_<preset>_<column>.

function(noisetap_targets table prefix)
  file(STRINGS ${table} lines REGEX "^[^#]")
  set(presets "")
  set(columns "")
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    if(NOT columns)
      set(columns ${fields})
      list(LENGTH columns ncols)
      continue()
    endif()
    list(LENGTH fields n)
    if(NOT n EQUAL ncols)
      message(FATAL_ERROR "${table}: \"${line}\" has ${n} fields, the header ${ncols}")
    endif()
    list(GET fields 0 preset)
    list(APPEND presets ${preset})
    math(EXPR last "${ncols} - 1")
    foreach(i RANGE 1 ${last})
      list(GET columns ${i} column)
      list(GET fields ${i} value)
      set(${prefix}_${preset}_${column} "${value}" PARENT_SCOPE)
    endforeach()
  endforeach()
  set(${prefix}_columns ${columns} PARENT_SCOPE)
  set(${prefix}_presets ${presets} PARENT_SCOPE)
endfunction()

function(noisetap_target_facts table triplet prefix)
  noisetap_targets(${table} t)
  string(REGEX REPLACE "-.*" "" cpu "${triplet}")
  set(exact "")
  set(same_cpu "")
  foreach(preset IN LISTS t_presets)
    string(REGEX REPLACE "-.*" "" row_cpu "${t_${preset}_triplet}")
    if(t_${preset}_triplet STREQUAL triplet)
      list(APPEND exact ${preset})
    elseif(row_cpu STREQUAL cpu)
      list(APPEND same_cpu ${preset})
    endif()
  endforeach()
  set(rows ${exact})
  if(NOT rows)
    set(rows ${same_cpu})
  endif()
  if(NOT rows)
    set(${prefix}_error
      "no row of ${table} is for ${triplet} (its processor ${cpu}): add the target there"
      PARENT_SCOPE)
    return()
  endif()
  list(GET rows 0 first)
  foreach(preset IN LISTS rows)
    foreach(fact elf cfi audit)
      if(NOT t_${preset}_${fact} STREQUAL t_${first}_${fact})
        set(${prefix}_error
          "the rows ${first} and ${preset} of ${table} both fit ${triplet} but differ in ${fact}"
          PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${prefix}_preset ${first} PARENT_SCOPE)
  foreach(fact elf cfi audit)
    set(${prefix}_${fact} "${t_${first}_${fact}}" PARENT_SCOPE)
  endforeach()
endfunction()
