# cmake --install: the plugin library, orvi-host and the header a host author
# builds against, in the GNU standard places under the prefix.
include(GNUInstallDirs)
# Hosts load the library by path and never link against it, so the Windows
# import library is left out.
install(TARGETS orvi-odbc
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(TARGETS orvi-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/orvi_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
