# Release packages with CPack (scripts/release.sh makes both from a clean
# tree): for Windows a zip of the installed files; for Linux a Debian package
# of the library, orvi-host and the C header, installed under /usr.
set(CPACK_PACKAGE_NAME orvi-odbc)
set(CPACK_PACKAGE_VERSION ${ORVI_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "orvi-odbc developers")
set(CPACK_PACKAGE_CONTACT "orvi-odbc developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC plugin library for orvi hosts")
# Lines of at most 80 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
  "A plugin library that gives a host application SQL access to the ODBC
data source vuk. The host loads it by path and takes its one object from
GetClassObject. Includes orvi-host, a command-line host to try a data source
with.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The 64-bit DLL, for 64-bit hosts, ships in a zip of its own.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The packed DLL is the tested one, byte for byte: no stripping here. Its
  # debug information was split off after the link (cmake/OrviDebugSplit.cmake)
  # and goes into a zip of its own, beside the package.
  set(CPACK_STRIP_FILES OFF)
  set(orvi_debug_name ${CPACK_PACKAGE_FILE_NAME}-debug)
  set(orvi_debug_zip ${PROJECT_BINARY_DIR}/${orvi_debug_name}.zip)
  set(orvi_debug_work ${PROJECT_BINARY_DIR}/debug-zip)
  add_custom_command(OUTPUT ${orvi_debug_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${orvi_debug_work}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${orvi_debug_work}/${orvi_debug_name}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvi-odbc>.debug $<TARGET_FILE:orvi-host>.debug
      ${PROJECT_BINARY_DIR}/LICENSE.txt ${orvi_debug_work}/${orvi_debug_name}
    COMMAND ${CMAKE_COMMAND} -E chdir ${orvi_debug_work} ${CMAKE_COMMAND} -E tar cf
      ${orvi_debug_zip} --format=zip ${orvi_debug_name}
    DEPENDS orvi-odbc orvi-host ${PROJECT_BINARY_DIR}/LICENSE.txt
    VERBATIM)
  add_custom_target(orvi-debug-zip ALL DEPENDS ${orvi_debug_zip})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVI_PACKAGE_MAINTAINER})
  # Debian ships stripped binaries (their symbols would go to a -dbgsym
  # package; the Release build has no debug information to give one).
  set(CPACK_STRIP_FILES ON)
  # The library sits in the linker's directory: the cache is refreshed by
  # dpkg's ldconfig trigger, not by maintainer scripts.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  # Control files 0644 whatever mode the source tree gives them (git
  # archive, as scripts/release.sh unpacks it, writes 0664).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # dpkg-shlibdeps reads what the library and orvi-host link against:
  # libodbc2 (unixODBC's driver manager), libc6, libstdc++6, libgcc-s1, and
  # libedit2 for orvi-host's prompt. unixodbc, suggested, brings isql and
  # odbcinst.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc | odbc-postgresql | odbc-mariadb, unixodbc")
endif()
include(CPack)
