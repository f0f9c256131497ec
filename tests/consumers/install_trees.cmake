# Installs the build tree twice: into TREES/prefix, and into a staging
# prefix that is then moved to TREES/moved, so no installed file may keep
# the path it was installed under. CONFIG: the configuration to install;
# INCLUDEDIR, LIBDIR, MANDIR, DOCDIR: the install directories, as relative paths.
set(config "")
if(CONFIG)
  set(config --config "${CONFIG}")
endif()
file(REMOVE_RECURSE "${TREES}")
foreach(dest prefix staging)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" ${config} --prefix "${TREES}/${dest}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(RENAME "${TREES}/staging" "${TREES}/moved")

# What an install holds, no more and no less.
set(expected
  "${INCLUDEDIR}/noisetap.h"
  "${LIBDIR}/noisetap.o" "${LIBDIR}/libnoisetap.a"
  "${LIBDIR}/cmake/noisetap/noisetapConfig.cmake"
  "${LIBDIR}/cmake/noisetap/noisetapConfigVersion.cmake"
  "${LIBDIR}/pkgconfig/noisetap.pc"
  "${MANDIR}/man3/randombytes.3" "${MANDIR}/man3/randombytes_close.3"
  "${DOCDIR}/LICENSE" "${DOCDIR}/measurements.md")
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${TREES}/prefix" "${TREES}/prefix/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the install holds\n  ${installed}\nrather than\n  ${expected}")
endif()
