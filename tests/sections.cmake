# Reads one section of a document:
#
#   noisetap_section_lines(FILE START HEADING OUT)
#
# sets OUT to the lines of FILE (read as UTF-8) after the line HEADING, up
# to the next line that matches the regular expression START (any heading
# of that kind or a higher one), as a list; empty when no line is HEADING.
# For example README.md's table of targets: noisetap_section_lines(README.md
# "^## " "## Supported targets" lines).

function(noisetap_section_lines file start heading out)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(in_section FALSE)
  set(section "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${start}")
      string(COMPARE EQUAL "${line}" "${heading}" in_section)
    elseif(in_section)
      # A semicolon stays part of its line, as in file(STRINGS)' list.
      string(REPLACE ";" "\\;" line "${line}")
      list(APPEND section "${line}")
    endif()
  endforeach()
  set(${out} "${section}" PARENT_SCOPE)
endfunction()
