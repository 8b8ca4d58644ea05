# The Linux desktop application: `cmake --install` puts the executable under bin/, the desktop
# entry, the hicolor icons and the AppStream metadata under share/, all named after the
# application identifier; `cpack -G DEB` (target `deb`) builds the Debian package from the same
# rules, with its dependencies read off the real shared libraries by dpkg-shlibdeps and the
# packaged executable marked as a package copy, so that it updates through its package.
include(GNUInstallDirs)

set(MH_APPLICATION_ID com.quillmarket.client)
set(MH_PACKAGE_NAME quillmarket-client)
set(MH_PACKAGE_MAINTAINER "quillmarket <packages@quillmarket.example>")
list(GET MOONHARBOR_RELEASE_SERVERS 0 mh_release_primary)
set(MOONHARBOR_HOMEPAGE "${mh_release_primary}" CACHE STRING
    "Project page named by the AppStream metadata; the screenshot is published under it")
set(MOONHARBOR_HELP_URL "${MOONHARBOR_HOMEPAGE}/help" CACHE STRING
    "Help page named by the AppStream metadata")
set(MOONHARBOR_BUG_REPORT_URL "${MOONHARBOR_HOMEPAGE}/help/report" CACHE STRING
    "Where users report a problem: named by the AppStream metadata and the manual page")
set(MH_LINUX_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
set(MH_HICOLOR_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS moonharbor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MH_LINUX_DIR}/${MH_APPLICATION_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${MH_HICOLOR_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${MH_APPLICATION_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/moonharbor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${MH_APPLICATION_ID}.svg)

# The screenshot's size as the README's picture has it (a PNG keeps it at bytes 16 to 23).
file(READ ${CMAKE_SOURCE_DIR}/docs/launcher.png mh_png_header LIMIT 24 HEX)
string(SUBSTRING "${mh_png_header}" 32 8 mh_width_hex)
string(SUBSTRING "${mh_png_header}" 40 8 mh_height_hex)
math(EXPR MH_SCREENSHOT_WIDTH "0x${mh_width_hex}")
math(EXPR MH_SCREENSHOT_HEIGHT "0x${mh_height_hex}")
# SOURCE_DATE_EPOCH, when set, fixes the date, so a rebuild of a release gives the same files.
string(TIMESTAMP MH_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MH_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(mh_metainfo ${CMAKE_BINARY_DIR}/packaging/${MH_APPLICATION_ID}.metainfo.xml)
configure_file(${MH_LINUX_DIR}/${MH_APPLICATION_ID}.metainfo.xml.in ${mh_metainfo} @ONLY)
install(FILES ${mh_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# What Debian asks of every package: the copyright file, the compressed changelog (named as a
# native package's is: the version has no Debian revision) and a manual page for the command.
set(mh_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
set(mh_manual ${CMAKE_BINARY_DIR}/packaging/moonharbor.1)
configure_file(${MH_LINUX_DIR}/moonharbor.1 ${mh_manual} @ONLY)
file(WRITE ${mh_changelog}
  "${MH_PACKAGE_NAME} (${MOONHARBOR_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${MOONHARBOR_VERSION}.\n\n"
  " -- ${MH_PACKAGE_MAINTAINER}  ${MH_CHANGELOG_DATE}\n")
add_custom_command(OUTPUT ${mh_changelog}.gz ${mh_manual}.gz
                   COMMAND gzip -9 -n -f -k ${mh_changelog} ${mh_manual}
                   DEPENDS ${mh_changelog} ${mh_manual} VERBATIM)
add_custom_target(mh_debian_docs ALL DEPENDS ${mh_changelog}.gz ${mh_manual}.gz)
install(FILES ${mh_changelog}.gz ${MH_LINUX_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${MH_PACKAGE_NAME})
install(FILES ${mh_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MH_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${MOONHARBOR_VERSION})
set(CPACK_PACKAGE_VENDOR quillmarket)
set(CPACK_PACKAGE_CONTACT ${MH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cross-Platform Client for Quillmarket")
set(CPACK_PACKAGE_DESCRIPTION
    "Moonharbor is the desktop client of the Quillmarket web application: a small\n"
    "native window around the system web view that finds a healthy official gateway\n"
    "server, signs the user in through the web browser and keeps itself current with\n"
    "signed updates.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MOONHARBOR_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at the first update request rather than linked (src/platform/posix/http_curl.cpp), so the
# executable does not name it: the version has the string options the client sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Read by the marking script below.
set(CPACK_MH_MARK_TOOL ${CMAKE_BINARY_DIR}/tools/mark-package/moonharbor-mark-package)
set(CPACK_MH_EXECUTABLE ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/moonharbor)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/mark_packaged_executable.cmake)
include(CPack)

add_custom_target(deb COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                  DEPENDS moonharbor moonharbor-mark-package mh_debian_docs
                  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL VERBATIM)
