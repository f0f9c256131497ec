# Reads the manual's lists of the system calls a seccomp filter must allow
# (NOTES, Seccomp), the one place they are written; the seccomp test takes
# its allow-list from them and targets.manual holds them to targets.tsv:
#
#   noisetap_seccomp_lists(PAGE PREFIX)
#
# sets PREFIX_count, and for each list K from 1: PREFIX_K_line (its .It line
# without ".It "), PREFIX_K_library (glibc, musl), PREFIX_K_version,
# PREFIX_K_arches (the Debian architectures it was measured on) and
# PREFIX_K_calls. PREFIX_unmeasured is the architectures that the sentence
# "The calls on ARCH, ... and ARCH are not yet measured." names, PREFIX_error
# what in the section this reader does not understand (a list item without
# its .Dv line of calls, or none at all), empty when nothing.

include(${CMAKE_CURRENT_LIST_DIR}/sections.cmake)

function(noisetap_seccomp_lists page prefix)
  noisetap_section_lines(${page} "^\\.S[hs] " ".Ss Seccomp" lines)
  set(count 0)
  set(unmeasured "")
  set(error "")
  set(pending "")
  foreach(line IN LISTS lines)
    if(pending)
      # The line after a list's head holds its calls, one .Dv.
      if(line MATCHES "^\\.Dv (.+)$")
        string(REPLACE " , " ";" calls "${CMAKE_MATCH_1}")
        set(${prefix}_${count}_calls "${calls}" PARENT_SCOPE)
      else()
        string(APPEND error "the list \"${pending}\" is followed by \"${line}\", not by .Dv and its calls; ")
      endif()
      set(pending "")
    elseif(line MATCHES "^\\.It ((glibc|musl) ([0-9.]+) on (.+))$")
      math(EXPR count "${count} + 1")
      set(pending "${CMAKE_MATCH_1}")
      set(${prefix}_${count}_line "${CMAKE_MATCH_1}" PARENT_SCOPE)
      set(${prefix}_${count}_library "${CMAKE_MATCH_2}" PARENT_SCOPE)
      set(${prefix}_${count}_version "${CMAKE_MATCH_3}" PARENT_SCOPE)
      string(REGEX REPLACE "(,| and) " ";" arches "${CMAKE_MATCH_4}")
      set(${prefix}_${count}_arches "${arches}" PARENT_SCOPE)
    elseif(line MATCHES "^The calls on (.+) are not yet measured\\.$")
      string(REGEX REPLACE "(,| and) " ";" arches "${CMAKE_MATCH_1}")
      list(APPEND unmeasured ${arches})
    endif()
  endforeach()
  if(pending)
    string(APPEND error "the list \"${pending}\" has no .Dv line of calls; ")
  endif()
  if(count EQUAL 0)
    string(APPEND error "no list of system calls (.It glibc VERSION on ARCH, ...) under .Ss Seccomp; ")
  endif()
  set(${prefix}_count ${count} PARENT_SCOPE)
  set(${prefix}_unmeasured "${unmeasured}" PARENT_SCOPE)
  set(${prefix}_error "${error}" PARENT_SCOPE)
endfunction()
