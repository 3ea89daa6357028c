# cpack -G DEB builds a Debian package of what cmake --install puts under /usr,
# with the copyright and the Debian changelog that Debian's tools look for
# (installed only into the package), and dependencies computed from the binaries.
set(QUILLO_PACKAGE_REVISION 1 CACHE STRING "The Debian revision of the package")
set(QUILLO_PACKAGE_VERSION ${PROJECT_VERSION}-${QUILLO_PACKAGE_REVISION})
set(QUILLO_MAINTAINER "Quillo developers <${QUILLO_SUPPORT_MAILBOX}>")

set(debian_doc ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${debian_doc}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${debian_doc}/changelog.Debian.gz
  COMMAND gzip -9 -n -c changelog.Debian > changelog.Debian.gz
  WORKING_DIRECTORY ${debian_doc}
  DEPENDS ${debian_doc}/changelog.Debian)
add_custom_target(quillo_debian_changelog ALL DEPENDS ${debian_doc}/changelog.Debian.gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${debian_doc}/copyright @ONLY)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillo COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "Quillo developers")
set(CPACK_PACKAGE_CONTACT ${QUILLO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard manager that keeps everything you copy")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillo keeps everything you copy (texts, images and image files) in a private\n"
  "local store, shows it in a searchable window and a tray menu, filters out\n"
  "password managers and the applications you name, and puts any earlier copy\n"
  "back on the clipboard.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUILLO_MAKER_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The program's files and the package's documentation.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};Quillo;ALL;/"
  "${CMAKE_BINARY_DIR};Quillo;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLO_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${QUILLO_PRIVATE_LIBDIR})
# Qt's plugins are loaded at run time, where dpkg-shlibdeps does not look: the
# SVG icon, and TIFF among the pictures a program may copy. E-mail goes through
# xdg-email.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
