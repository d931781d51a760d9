# What a distribution takes: the desktop entry and AppStream data named after the application's
# id, the icon, the manual pages (compressed), the licence and changelog, and the .deb made by
# `cpack -G DEB` in the build folder.

set(FREQUENZ_RELEASE_DATE "2026-12-22")
set(FREQUENZ_RELEASE_DATE_RFC2822 "Tue, 22 Dec 2026 12:00:00 +0000")

set(FREQUENZ_PROVIDED_BINARIES "    <binary>frequenz</binary>\n    <binary>frequenz-record</binary>\n    <binary>counter-sim</binary>")
set(FREQUENZ_MANUAL_PAGES frequenz frequenz-record counter-sim)
if(TARGET torma-ports)
    string(APPEND FREQUENZ_PROVIDED_BINARIES "\n    <binary>torma-ports</binary>")
    list(APPEND FREQUENZ_MANUAL_PAGES torma-ports)
endif()

set(FREQUENZ_DATA_DIR ${PROJECT_BINARY_DIR}/data)
configure_file(data/frequenz.desktop.in ${FREQUENZ_DATA_DIR}/${FREQUENZ_APP_ID}.desktop @ONLY)
configure_file(data/frequenz.metainfo.xml.in ${FREQUENZ_DATA_DIR}/${FREQUENZ_APP_ID}.metainfo.xml @ONLY)
configure_file(data/package/copyright.in ${FREQUENZ_DATA_DIR}/copyright @ONLY)
configure_file(data/package/changelog.in ${FREQUENZ_DATA_DIR}/changelog @ONLY)

install(FILES ${FREQUENZ_DATA_DIR}/${FREQUENZ_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${FREQUENZ_DATA_DIR}/${FREQUENZ_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/frequenz.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${FREQUENZ_APP_ID}.svg)

# Manual pages and the changelog go compressed, as Debian keeps them; -n leaves the time out of
# the gzip header, so that the same sources give the same package.
# frequenz(1) names the library's folder, which is the package's architecture's own
# (lib/x86_64-linux-gnu/frequenz, lib/aarch64-linux-gnu/frequenz): it is written for the build.
string(REPLACE "-" "\\-" FREQUENZ_MAN_PRIVATE_LIBDIR "/usr/${FREQUENZ_PRIVATE_LIBDIR}")
configure_file(docs/man/frequenz.1.in ${FREQUENZ_DATA_DIR}/man/frequenz.1 @ONLY)
set(FREQUENZ_COMPRESSED)
foreach(page IN LISTS FREQUENZ_MANUAL_PAGES)
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
    if(page STREQUAL "frequenz")
        set(source ${FREQUENZ_DATA_DIR}/man/frequenz.1)
    endif()
    set(compressed ${FREQUENZ_DATA_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${FREQUENZ_DATA_DIR}/man
        COMMAND gzip -9nc ${source} > ${compressed}
        DEPENDS ${source} VERBATIM)
    list(APPEND FREQUENZ_COMPRESSED ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${FREQUENZ_DATA_DIR}/changelog.gz
    COMMAND gzip -9nc ${FREQUENZ_DATA_DIR}/changelog > ${FREQUENZ_DATA_DIR}/changelog.gz
    DEPENDS ${FREQUENZ_DATA_DIR}/changelog VERBATIM)
add_custom_target(release_files ALL DEPENDS ${FREQUENZ_COMPRESSED} ${FREQUENZ_DATA_DIR}/changelog.gz)

set(FREQUENZ_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/frequenz)
install(FILES ${FREQUENZ_DATA_DIR}/copyright ${FREQUENZ_DATA_DIR}/changelog.gz DESTINATION ${FREQUENZ_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME frequenz)
set(CPACK_PACKAGE_VENDOR "The Frequenz developers")
set(CPACK_PACKAGE_CONTACT "${FREQUENZ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "frequency and speed display for a counter on a serial port")
# CPack puts the summary in front, as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Frequenz reads the reading of a counter circuit on one of the serial ports
COM1 to COM9 every second and shows it as a frequency in hertz, and on
request as a speed in revolutions per minute, as a number and a red bar.
.
frequenz-record records the readings into a CSV file that a spreadsheet
opens in columns (with ';' and a decimal comma under a German locale), and
draws a chart of the run.
.
It comes with its own serial-line library on termios and a simulated
counter on a pseudo-terminal (counter-sim) to try it without hardware.
The texts of the window and of frequenz-record are German.")
if(TARGET torma-ports)
    string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
.
torma-ports says which device each of COM1 to COM9 is on this machine and
why one cannot be opened.")
endif()
# The package's architecture is the target's, not that of the machine building it (CPack asks
# dpkg, which answers for the build machine): dpkg's name for the target's multiarch triplet.
if(CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
endif()
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE} (dpkg-architecture, "
                        "from dpkg-dev): the .deb would be labelled with the build machine's")
endif()
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${FREQUENZ_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are laid out for this face where the original one is missing; Qt needs
# its platform plugins to open a window at all, and its Wayland plugin to be native there.
# frequenz-record's chart needs Qt Charts (libqt6charts6, which shlibdeps finds as well) and
# draws on the offscreen platform of libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, qt6-qpa-plugins")
if(FREQUENZ_RECORD_PLOTS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6charts6")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_FREQUENZ_STRIP "${CMAKE_STRIP}")
# The same commit, the same package: every time in it the commit's (package_epoch.cmake;
# CPack sorts the .deb's members itself).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_FREQUENZ_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Control files with the modes dpkg gives them (0644, scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
