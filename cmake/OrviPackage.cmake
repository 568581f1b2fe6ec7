# Release packages with CPack (scripts/release.sh makes both from a clean
# tree): for Windows a zip of the installed files; for Linux a Debian package
# of the library, orvi-host and the C header, installed under /usr.
set(CPACK_PACKAGE_NAME orvi-odbc)
# The packages carry three of the version's four numbers (the DLL's
# resource all four): the release checks read the same variable.
set(ORVI_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VERSION ${ORVI_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "orvi-odbc developers")
set(CPACK_PACKAGE_CONTACT "orvi-odbc developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC plugin library for orvi hosts")
set(CPACK_PACKAGE_DESCRIPTION
  "A plugin library that gives a host application SQL access to the ODBC data source vuk. The host loads it by path and takes its one object from GetClassObject. Includes orvi-host, a command-line host to try a data source with.")
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # dpkg-shlibdeps reads what the library and orvi-host link against:
  # libodbc2 (unixODBC's driver manager), libc6, libstdc++6, libgcc-s1.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc | odbc-postgresql | odbc-mariadb, unixodbc")
endif()
include(CPack)
