# The Windows installer and zip, made by `cmake --build --preset windows-<arch> --target package`
# at the top of the build folder: CPack's NSIS generator (makensis, Debian's nsis), with the
# template of cmake/windows/, installs frequenz.exe, TORMA.dll, torma-ports.exe and the licence
# texts into Program Files\Frequenz with Start-menu entries and an uninstaller, silently with /S;
# the zip holds the same files.

# The licence texts beside the program, with Windows' line ends (Notepad of Windows 7 shows a
# file with bare LFs as one line): ours, and the notices of the runtime linked in statically
# (-static: libstdc++, libgcc, winpthreads, the mingw-w64 C runtime). The installer's licence
# page shows both.
function(frequenz_windows_text source target)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${target} "${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
set(_frequenz_licences ${PROJECT_BINARY_DIR}/licences)
frequenz_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${_frequenz_licences}/LICENSE.txt)
frequenz_windows_text(${PROJECT_SOURCE_DIR}/app/windows/THIRD-PARTY-NOTICES.txt ${_frequenz_licences}/THIRD-PARTY-NOTICES.txt)
file(READ ${_frequenz_licences}/LICENSE.txt _frequenz_licence_page)
file(READ ${_frequenz_licences}/THIRD-PARTY-NOTICES.txt _frequenz_notices)
string(APPEND _frequenz_licence_page "\r\n\r\n" "${_frequenz_notices}")
file(WRITE ${PROJECT_BINARY_DIR}/licences/page/Licence.txt "${_frequenz_licence_page}")
install(FILES ${_frequenz_licences}/LICENSE.txt ${_frequenz_licences}/THIRD-PARTY-NOTICES.txt
        DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME Frequenz)
set(CPACK_PACKAGE_VENDOR "The Frequenz developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME Frequenz-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Frequenz)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Frequenz)
# Without the debugging information of RelWithDebInfo, which no user needs.
set(CPACK_STRIP_FILES ON)
# The same commit, the same installer and zip: every time in them the commit's
# (package_epoch.cmake), files in sorted order (package_staging.cmake, package_zip.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_zip.cmake)
set(CPACK_FREQUENZ_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_FREQUENZ_CMAKE_COMMAND ${CMAKE_COMMAND})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/licences/page/Licence.txt)
find_program(FREQUENZ_MAKENSIS makensis)
if(FREQUENZ_MAKENSIS)
    set(CPACK_GENERATOR NSIS ZIP)
else()
    set(CPACK_GENERATOR ZIP)
    frequenz_left_out("No makensis (Debian: nsis): the package target makes the zip but no installer")
endif()

# Our template: cmake/windows/NSIS.template.in.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/windows)

# The 64-bit program into the 64-bit Program Files, though the installer itself is 32-bit; it
# refuses 32-bit Windows.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DEFINES "!define FREQUENZ_64BIT")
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
# torma-ports.exe beside the program, and a Start-menu entry that opens it in a console of its
# own and waits for a key there: "Schnittstellen prüfen" in a German installation, "Check serial
# ports" in another (1031 is NSIS's LANG_GERMAN). Each backslash of the NSIS text is written as
# four: CPack writes these texts into CPackConfig.cmake as they are and reads them back.
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  StrCmp $LANGUAGE 1031 0 +3
    CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Schnittstellen prüfen.lnk' '$INSTDIR\\\\torma-ports.exe' '--wait'
    Goto +2
    CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Check serial ports.lnk' '$INSTDIR\\\\torma-ports.exe' '--wait'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Schnittstellen prüfen.lnk'
  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Check serial ports.lnk'")
# "Frequenz starten" on the last page.
set(CPACK_NSIS_MUI_FINISHPAGE_RUN frequenz.exe)
string(APPEND CPACK_NSIS_DEFINES "\n!define MUI_FINISHPAGE_RUN_TEXT 'Frequenz starten'")

include(CPack)
