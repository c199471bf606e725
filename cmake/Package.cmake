# The Debian package (scripts/package.sh): cpack -G DEB over the install rules. The
# dependencies are computed by dpkg-shlibdeps from the libraries the programs link.
set(TESSAPLUME_MAINTAINER "Velmorant <tessaplume@velmorant.org>")

# Debian wants the copyright and a changelog in /usr/share/doc/<package>. The changelog's
# date is the time of the last commit (SOURCE_DATE_EPOCH, when set), so that building the
# same sources twice gives the same package.
string(TIMESTAMP TESSAPLUME_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(package_docs ${CMAKE_CURRENT_BINARY_DIR}/package-docs)
configure_file(${PROJECT_SOURCE_DIR}/res/debian/changelog.in ${package_docs}/changelog @ONLY)
add_custom_command(OUTPUT ${package_docs}/changelog.gz
  COMMAND gzip -9nkf ${package_docs}/changelog
  DEPENDS ${package_docs}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_docs}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright ${package_docs}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaplume)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaplume)
set(CPACK_PACKAGE_VENDOR Velmorant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSAPLUME_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"screen-area recorder and AVI builder
Tessaplume records one rectangle of the screen on a timer, shows it in its
window and, while recording, writes every changed frame as a numbered BMP,
JPEG or PNG file.
.
It also builds AVI videos from lists of pictures through a small list
language that resizes, flips, converts stereo pictures into anaglyphs and
interlaced views, blends frames, draws transitions and pans and zooms.
The commands tessaplume-record and tessaplume-build run the same recorder
and builder from a terminal or a script.")
include(CPack)
