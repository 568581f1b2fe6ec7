# cmake --install: the plugin library, orvi-host and the header a host author
# builds against, in the GNU standard places under the prefix.
include(GNUInstallDirs)
install(TARGETS orvi-odbc
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS orvi-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/orvi_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
