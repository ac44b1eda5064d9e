# Installation (GNUInstallDirs) and Debian packages (CPack DEB), split so that a
# bench that only runs the command line does not pull in Qt:
#   vardex-cli      vardex-cli, vardex-devsim, the manual page, the udev rule,
#                   the examples and the bash completion (component "cli")
#   vardex-updater  the window, its desktop entry and icon (component "window")
# Windows builds ship a zip instead (scripts/windows-zip.sh).
if(WIN32)
  return()
endif()

include(GNUInstallDirs)

set(VARDEX_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(VARDEX_PACKAGE_MAINTAINER "Stellmark Vardex maintainers <vardex@stellmark.example>"
    CACHE STRING "Maintainer of the Debian packages: Name <address>")

# Debian policy: manual pages and changelogs compressed with gzip -9n, so that
# the same sources give the same bytes.
set(VARDEX_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)
function(vardex_gzip SOURCE OUTPUT)
  get_filename_component(Name ${OUTPUT} NAME_WLE)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${SOURCE} ${VARDEX_PACKAGE_DIR}/${Name}
    COMMAND gzip -9nf ${VARDEX_PACKAGE_DIR}/${Name}
    DEPENDS ${SOURCE}
    VERBATIM)
endfunction()

# The changelog's date is that of the commit built, for reproducible packages.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
                OUTPUT_VARIABLE VARDEX_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VARDEX_CHANGELOG_DATE)
  string(TIMESTAMP VARDEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/contrib/changelog.Debian.in ${VARDEX_PACKAGE_DIR}/src/changelog.Debian @ONLY)

vardex_gzip(${PROJECT_SOURCE_DIR}/docs/vardex-cli.1 ${VARDEX_PACKAGE_DIR}/vardex-cli.1.gz)
vardex_gzip(${VARDEX_PACKAGE_DIR}/src/changelog.Debian ${VARDEX_PACKAGE_DIR}/changelog.Debian.gz)
add_custom_target(vardex_packaging_files ALL
                  DEPENDS ${VARDEX_PACKAGE_DIR}/vardex-cli.1.gz ${VARDEX_PACKAGE_DIR}/changelog.Debian.gz)

set(VARDEX_CLI_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vardex-cli)
install(TARGETS vardex-cli vardex-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${VARDEX_PACKAGE_DIR}/vardex-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
# Packages put udev rules in lib/udev/rules.d (not the multiarch libdir);
# /etc/udev/rules.d is the administrator's.
install(FILES ${PROJECT_SOURCE_DIR}/contrib/99-vardex-low-latency.rules DESTINATION lib/udev/rules.d COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/vardex-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vardex-cli COMPONENT cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${VARDEX_CLI_DOCDIR}/examples COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/contrib/copyright
              ${VARDEX_PACKAGE_DIR}/changelog.Debian.gz
        DESTINATION ${VARDEX_CLI_DOCDIR} COMPONENT cli)

set(CPACK_COMPONENTS_ALL cli)
if(VARDEX_GUI)
  set(VARDEX_WINDOW_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vardex-updater)
  install(TARGETS vardex-updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/vardex-updater.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT window)
  # The icon program_icon.cpp draws, as a scalable image for the desktop's menus.
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/vardex-updater.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT window)
  install(FILES ${PROJECT_SOURCE_DIR}/contrib/copyright ${VARDEX_PACKAGE_DIR}/changelog.Debian.gz
          DESTINATION ${VARDEX_WINDOW_DOCDIR} COMPONENT window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardex)
set(CPACK_PACKAGE_VENDOR Stellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARDEX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE vardex)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARDEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME vardex-cli)
# libpq is loaded only for a PostgreSQL history, so dpkg-shlibdeps does not
# see it; 12 brought the tcp_user_timeout the connection asks for.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libpq5 (>= 12)")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "firmware updater for Stellmark Vardex devices (command line)
vardex-cli updates the firmware of a Stellmark Vardex device attached to a
serial port: it checks an update script and the Intel HEX images it names,
performs the boot loader handshake and uploads the images, on one port or on
several at once for a production station.

This package also holds vardex-devsim, a simulated device on a
pseudo-terminal, the example script and images, a udev rule that lets the
dialout group put USB serial adapters in low-latency mode, and the bash
completion.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME vardex-updater)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "firmware updater for Stellmark Vardex devices (Qt window)
vardex-updater is the operator's window of the Stellmark Vardex firmware
updater: pick the serial port, press START and power the device with ENTER
held; the window runs the update script and shows each step.")

include(CPack)
