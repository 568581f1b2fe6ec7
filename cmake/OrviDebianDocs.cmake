# /usr/share/doc/orvi-odbc/copyright, changelog.gz and the man page of
# orvi-host, for the Debian package (and cmake --install on Linux).

# copyright: the MIT licence of LICENSE ("Expat" in Debian's names), its
# text from the permission notice on, each line indented, blank lines ".".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE orvi_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" orvi_license_holder "${orvi_license}")
set(orvi_license_holder "${CMAKE_MATCH_1}")
string(FIND "${orvi_license}" "Permission is hereby granted" orvi_notice_at)
if(NOT orvi_license_holder OR orvi_notice_at LESS 0)
  message(FATAL_ERROR "LICENSE: no copyright line or permission notice")
endif()
string(SUBSTRING "${orvi_license}" ${orvi_notice_at} -1 orvi_notice)
string(STRIP "${orvi_notice}" orvi_notice)
string(REPLACE "\n\n" "\n.\n" orvi_notice "${orvi_notice}")
string(REPLACE "\n" "\n " orvi_notice "${orvi_notice}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${orvi_license_holder}\n"
  "License: Expat\n"
  " ${orvi_notice}\n")
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# changelog.gz: one entry for this version, the items of its entry in
# NEWS.md ("- " items become "  * "), dated from SOURCE_DATE_EPOCH when it is
# set (scripts/release.sh sets it to the commit's time). The maintainer is
# a placeholder until the one who publishes sets it (scripts/release.sh
# --maintainer, which refuses the placeholder for a published release).
set(ORVI_PACKAGE_MAINTAINER "orvi-odbc developers <orvi-odbc@example.org>" CACHE STRING
  "The Maintainer of the Debian package: a name and an address")
string(TIMESTAMP orvi_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md)
find_program(ORVI_AWK awk REQUIRED)
execute_process(COMMAND ${ORVI_AWK} -v version=${ORVI_PACKAGE_VERSION} [[
  $0 == "## " version || index($0, "## " version " ") == 1 { on = 1; next }
  on && /^## / { exit }
  on && /^- / { print "  * " substr($0, 3); next }
  on && /^  / { print "    " substr($0, 3); next }
  on && NF { print "  " $0 }
  ]] ${PROJECT_SOURCE_DIR}/NEWS.md
  OUTPUT_VARIABLE orvi_news_entry RESULT_VARIABLE orvi_news_read)
if(NOT orvi_news_read EQUAL 0 OR orvi_news_entry STREQUAL "")
  set(orvi_news_entry "  * NEWS.md has no entry for ${ORVI_PACKAGE_VERSION}.\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog
  "${PROJECT_NAME} (${ORVI_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "${orvi_news_entry}"
  "\n"
  " -- ${ORVI_PACKAGE_MAINTAINER}  ${orvi_changelog_date}\n")
find_program(ORVI_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${ORVI_GZIP} -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(orvi-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# NEWS.md.gz: the release notes of every version, as in the Windows zips.
configure_file(${PROJECT_SOURCE_DIR}/NEWS.md ${PROJECT_BINARY_DIR}/debian/NEWS.md COPYONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/NEWS.md.gz
  COMMAND ${ORVI_GZIP} -9nkf ${PROJECT_BINARY_DIR}/debian/NEWS.md
  DEPENDS ${PROJECT_BINARY_DIR}/debian/NEWS.md
  VERBATIM)
add_custom_target(orvi-news ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/NEWS.md.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/NEWS.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# orvi-host.1.gz: the page of tools/orvi-host, written by hand and held to
# orvi-host --help by release.man-page.
set(orvi_man ${PROJECT_BINARY_DIR}/debian/orvi-host.1)
configure_file(${PROJECT_SOURCE_DIR}/tools/orvi-host/orvi-host.1.in ${orvi_man} @ONLY)
add_custom_command(OUTPUT ${orvi_man}.gz
  COMMAND ${ORVI_GZIP} -9nkf ${orvi_man}
  DEPENDS ${orvi_man}
  VERBATIM)
add_custom_target(orvi-host-man ALL DEPENDS ${orvi_man}.gz)
install(FILES ${orvi_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
