include(GNUInstallDirs)

install(FILES randombytes/noisetap.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES $<TARGET_OBJECTS:noisetap>
  DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RENAME noisetap.o)
