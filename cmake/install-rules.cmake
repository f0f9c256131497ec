# Installs the header, the object, the same object as libnoisetap.a, a CMake
# config package, a pkg-config file, the manual pages, the license and the
# measurements the manual rests on (its SEE ALSO names them there).
# Every installed path is relative to the installed files themselves,
# so the prefix may be chosen at install time and the tree moved afterwards.
include(CMakePackageConfigHelpers)

set(NOISETAP_OBJECT "${CMAKE_INSTALL_LIBDIR}/noisetap.o")
set(config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/noisetap")
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES randombytes/noisetap.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES $<TARGET_OBJECTS:noisetap_object>
  DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RENAME noisetap.o)
install(TARGETS noisetap ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES LICENSE doc/measurements.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual: randombytes(3), and randombytes_close(3) as a link to it.
install(FILES man/randombytes.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
file(CREATE_LINK randombytes.3 "${PROJECT_BINARY_DIR}/randombytes_close.3" SYMBOLIC)
install(FILES "${PROJECT_BINARY_DIR}/randombytes_close.3" DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

configure_package_config_file(cmake/noisetapConfig.cmake.in
  "${PROJECT_BINARY_DIR}/noisetapConfig.cmake"
  INSTALL_DESTINATION "${config_dir}"
  PATH_VARS NOISETAP_OBJECT CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/noisetapConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/noisetapConfig.cmake"
  "${PROJECT_BINARY_DIR}/noisetapConfigVersion.cmake"
  DESTINATION "${config_dir}")

# pkg-config expands ${pcfiledir} to the directory holding the .pc file.
file(RELATIVE_PATH pc_to_prefix "/${pc_dir}" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
foreach(kind INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(NOISETAP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(NOISETAP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(cmake/noisetap.pc.in "${PROJECT_BINARY_DIR}/noisetap.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/noisetap.pc" DESTINATION "${pc_dir}")
