# The Windows installer and zip, made by `cmake --build --preset windows-<arch> --target package`
# at the top of the build folder: CPack's NSIS generator (makensis, Debian's nsis) installs
# frequenz.exe and TORMA.dll into Program Files\Frequenz with a Start-menu entry and an
# uninstaller, silently with /S; the zip holds the same two files.
set(CPACK_PACKAGE_NAME Frequenz)
set(CPACK_PACKAGE_VENDOR "The Frequenz developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME Frequenz-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Frequenz)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Frequenz)
# Without the debugging information of RelWithDebInfo, which no user needs.
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
find_program(FREQUENZ_MAKENSIS makensis)
if(FREQUENZ_MAKENSIS)
    set(CPACK_GENERATOR NSIS ZIP)
else()
    set(CPACK_GENERATOR ZIP)
    frequenz_left_out("No makensis (Debian: nsis): the package target makes the zip but no installer")
endif()

# The 64-bit program into the 64-bit Program Files, though the installer itself is 32-bit.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
else()
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
endif()
set(CPACK_NSIS_DISPLAY_NAME Frequenz)
set(CPACK_NSIS_PACKAGE_NAME Frequenz)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/data/frequenz.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/data/frequenz.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME frequenz.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start-menu entry; the programs lie at the top of the installation, not in bin\.
set(CPACK_PACKAGE_EXECUTABLES frequenz Frequenz)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

include(CPack)
