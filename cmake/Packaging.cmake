# The Debian package (cpack -G DEB), made from the install rules: the three programs, the
# desktop entry and icons, the manual pages, and the copyright and changelog files.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vexlotester)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${doc_dir})
# Debian wants the changelog compressed, with no time stamp in the gzip header.
find_program(GZIP gzip)
if(GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
endif()

# vexlo publish as a service, disabled until the user enables it (the package has no
# maintainer scripts that would enable it), and its configuration file, a conffile.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vexlo-publish.service DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/publish.conf DESTINATION /etc/vexlo)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlotester)
set(CPACK_PACKAGE_VENDOR "Vexlo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VexloTester developers <vexlotester@vexlo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tester for the Vexlo vehicle PC power-supply controller")
# The extended description; CPack puts the summary above it and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"VexloTester tests and configures the Vexlo controller of a PC power supply
built into a vehicle, over a serial line at 2400 baud. It finds the
controller, shows its live input, ignition, 5 V and 3.3 V readings, and
reads and writes its 30 settings with their units and descriptions.

The package holds the tester window (vexlotester), the command-line tool
for scripts (vexlo) and a simulated controller (vexlo-sim). The service
vexlo-publish (disabled until enabled) sends the readings to an MQTT broker.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vexlo.invalid/vexlotester")
# Dependencies from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/dist)
include(CPack)
