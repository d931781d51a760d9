# The Windows installer and zip, made by `cmake --build --preset windows-<arch> --target package`
# at the top of the build folder: CPack's NSIS generator (makensis, Debian's nsis), with the
# template of cmake/windows/, installs frequenz.exe, TORMA.dll, torma-ports.exe and the licence
# texts into Program Files\Frequenz with Start-menu entries and an uninstaller, silently with /S;
# the zip holds the same files.

# The licence texts beside the program, for a person to read: each paragraph of the source (lines
# between blank lines) made one line, so that Notepad and the installer's licence page wrap it to
# their width instead of breaking it again where the source's lines end; with Windows' line ends
# (Notepad of Windows 7 shows a file with bare LFs as one line). Ours, and the notices of the
# runtime linked in statically (-static: libstdc++, libgcc, winpthreads, the mingw-w64 C runtime).
# The installer's licence page shows both.
function(frequenz_windows_text source target)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
    string(STRIP "${text}" text)
    string(REGEX REPLACE "\n\n+" "@FREQUENZ_PARAGRAPH@" text "${text}")
    string(REPLACE "\n" " " text "${text}")
    string(REPLACE "@FREQUENZ_PARAGRAPH@" "\r\n\r\n" text "${text}")
    file(WRITE ${target} "${text}\r\n")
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

# The installer's pictures, made from the program's icon as data/frequenz.ico is (rsvg-convert,
# Debian's librsvg2-bin), then put on their ground and written as the BMP that NSIS takes
# (ImageMagick's convert): the header's 150 x 57 pixels, the icon at the right, and the 164 x 314
# of the welcome and finish pages. Without the tools the installer has NSIS's own pictures.
find_program(FREQUENZ_RSVG_CONVERT rsvg-convert)
find_program(FREQUENZ_IMAGEMAGICK convert)
set(_frequenz_pictures ${PROJECT_BINARY_DIR}/installer)
if(FREQUENZ_RSVG_CONVERT AND FREQUENZ_IMAGEMAGICK)
    file(MAKE_DIRECTORY ${_frequenz_pictures})
    set(_frequenz_svg ${PROJECT_SOURCE_DIR}/data/frequenz.svg)
    execute_process(
        COMMAND ${FREQUENZ_RSVG_CONVERT} -w 48 -h 48 ${_frequenz_svg} -o ${_frequenz_pictures}/icon48.png
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND ${FREQUENZ_RSVG_CONVERT} -w 128 -h 128 ${_frequenz_svg} -o ${_frequenz_pictures}/icon128.png
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND ${FREQUENZ_IMAGEMAGICK} -size 150x57 xc:white ${_frequenz_pictures}/icon48.png
                -geometry +98+5 -composite -type TrueColor BMP3:${_frequenz_pictures}/header.bmp
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND ${FREQUENZ_IMAGEMAGICK} -size 164x314 "gradient:#ffffff-#d8dde3" ${_frequenz_pictures}/icon128.png
                -geometry +18+48 -composite -type TrueColor BMP3:${_frequenz_pictures}/wizard.bmp
        COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_frequenz_svg})
    set(_frequenz_picture_defines
        "!define FREQUENZ_HEADER_BITMAP '${_frequenz_pictures}/header.bmp'\n!define FREQUENZ_WIZARD_BITMAP '${_frequenz_pictures}/wizard.bmp'")
else()
    frequenz_left_out("No rsvg-convert (Debian: librsvg2-bin) or convert (Debian: imagemagick): the installer has NSIS's pictures, not ours")
endif()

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

# The 64-bit program into the 64-bit Program Files and its entry into the 64-bit view of the
# registry, though the installer itself is 32-bit; it refuses 32-bit Windows.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_DEFINES "!define FREQUENZ_64BIT")
else()
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
    set(CPACK_NSIS_DEFINES "")
endif()
string(APPEND CPACK_NSIS_DEFINES "\n${_frequenz_picture_defines}")
set(CPACK_NSIS_DISPLAY_NAME Frequenz)
set(CPACK_NSIS_PACKAGE_NAME Frequenz)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/data/frequenz.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/data/frequenz.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME frequenz.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "${FREQUENZ_HOMEPAGE}")
set(CPACK_NSIS_HELP_LINK "${FREQUENZ_HOMEPAGE}")
# The Start-menu entry "Frequenz"; the programs lie at the top of the installation, not in bin\.
# Another program's entry is one more pair here.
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

include(CPack)
