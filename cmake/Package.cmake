# The Debian package: cpack (./dev package) writes trellan_<version>_<arch>.deb into the
# build tree. Its library dependencies come from dpkg-shlibdeps, so they name the versions
# the binaries were really built against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trellan)
set(CPACK_PACKAGE_VENDOR "The Trellan developers")
set(CPACK_PACKAGE_CONTACT "The Trellan developers <${TRELLAN_CONTACT}>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk space analyser that shows folders as pie charts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Trellan scans a folder tree and totals, for every file and folder, the nominal\n"
    "bytes, the bytes allocated in whole clusters and the slack between them. It shows\n"
    "one folder at a time as a pie chart beside a list of its entries; a double-click\n"
    "opens a sub-folder. trellan-report prints the same figures on a terminal.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TRELLAN_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's layout was drawn for these metrics.
# Without the Wayland plugin, Qt runs the window through XWayland: blurry at fractional
# scales.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, qt6-wayland")
include(CPack)
