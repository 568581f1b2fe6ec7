# cmake --install: the plugin library, orvi-host and the headers a host
# author builds against. On Linux in the GNU standard places under the
# prefix; for Windows flat, the DLL beside orvi-host.exe where it finds it,
# with the deployment guide and the SHA-256 sums of the rest.
include(GNUInstallDirs)
if(WIN32)
  set(orvi_install_programs .)
else()
  set(orvi_install_programs ${CMAKE_INSTALL_BINDIR})
endif()
# Hosts load the library by path and never link against it, so the Windows
# import library is left out.
install(TARGETS orvi-odbc
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${orvi_install_programs}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(TARGETS orvi-host RUNTIME DESTINATION ${orvi_install_programs})
install(FILES ${PROJECT_BINARY_DIR}/include/orvi_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIN32)
  # The class for MSVC hosts means nothing to a Linux compiler.
  install(FILES ${PROJECT_SOURCE_DIR}/include/orvi_plugin.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  # The deployment guide as a web page, which any browser on the
  # administrator's machine shows with its tables: cmark-gfm (GitHub's
  # Markdown, tables included) writes the body.
  find_program(ORVI_CMARK cmark-gfm)
  if(NOT ORVI_CMARK)
    message(FATAL_ERROR "cmark-gfm was not found; the Windows build writes the deployment "
      "guide with it (Debian: cmark-gfm; scripts/install-deps.sh win32)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/docs/windows-deployment.md)
  execute_process(COMMAND ${ORVI_CMARK} -e table -t html
    ${PROJECT_SOURCE_DIR}/docs/windows-deployment.md
    OUTPUT_VARIABLE orvi_guide_body RESULT_VARIABLE orvi_guide_made)
  if(NOT orvi_guide_made EQUAL 0)
    message(FATAL_ERROR "cmark-gfm could not read docs/windows-deployment.md")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/windows-deployment.html
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Deploying orvi-odbc ${ORVI_PACKAGE_VERSION} with a Windows host</title>\n"
    "<style>body{font-family:sans-serif;max-width:60em;margin:auto;padding:1em}"
    "table{border-collapse:collapse}th,td{border:1px solid #999;padding:.2em .5em;"
    "vertical-align:top}pre{background:#f4f4f4;padding:.5em;overflow-x:auto}</style>\n"
    "</head>\n<body>\n${orvi_guide_body}</body>\n</html>\n")
  install(FILES ${PROJECT_BINARY_DIR}/windows-deployment.html DESTINATION .)
  # For Notepad on the administrator's machine: CR LF line ends.
  configure_file(${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_BINARY_DIR}/NEWS.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/NEWS.txt DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  # Last, when every other file is in place.
  set(ORVI_SUMMED_FILES orvi_odbc.dll orvi-host.exe ${CMAKE_INSTALL_INCLUDEDIR}/orvi_plugin.h
    ${CMAKE_INSTALL_INCLUDEDIR}/orvi_plugin.hpp windows-deployment.html NEWS.txt LICENSE.txt)
  install(CODE "set(ORVI_SUMMED_FILES \"${ORVI_SUMMED_FILES}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrviSums.cmake)
endif()

if(NOT WIN32)
  # The Debian package's documentation: the licence in Debian's
  # machine-readable copyright format, made from LICENSE; a changelog entry
  # for the version; orvi-host(1), tools/orvi-host/orvi-host.1.in with the
  # version (release.man-page holds it to orvi-host --help).
  include(OrviDebianDocs)
endif()
