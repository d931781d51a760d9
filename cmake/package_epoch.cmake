# Read by CPack before it installs into its staging tree (CPACK_PROJECT_CONFIG_FILE): the
# packages' one time, so that the same commit gives the same package bytes whenever it is
# built. SOURCE_DATE_EPOCH where the caller sets it (as dpkg-buildpackage does), else the
# commit's date, read from git as the package is made rather than at configure time, so that a
# later commit in the same build folder is not packed with an earlier one's date.
# It is set in CPack's environment before anything is staged: CPack's archive writer takes it
# for the members and headers of the .deb and the zip, and MinGW's strip for the PE header of
# each program it rewrites (otherwise the time of stripping).
set(_frequenz_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(_frequenz_origin "SOURCE_DATE_EPOCH")
if(_frequenz_epoch STREQUAL "")
    # Only when the sources are the top of their own checkout: a tarball unpacked inside
    # another repository must not take that one's date.
    execute_process(COMMAND git -C "${CPACK_FREQUENZ_SOURCE_DIR}" rev-parse --show-prefix
                    OUTPUT_VARIABLE _frequenz_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _frequenz_failed ERROR_QUIET)
    if(NOT _frequenz_failed AND _frequenz_prefix STREQUAL "")
        execute_process(COMMAND git -C "${CPACK_FREQUENZ_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE _frequenz_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(_frequenz_origin "the commit's date")
    endif()
endif()
if(_frequenz_epoch MATCHES "^[0-9]+$")
    message(STATUS "Package times: ${_frequenz_epoch} (${_frequenz_origin})")
    set(ENV{SOURCE_DATE_EPOCH} "${_frequenz_epoch}")
    # A zip stores local times: UTC's, whatever the time zone of the build.
    set(ENV{TZ} UTC0)
else()
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git checkout at ${CPACK_FREQUENZ_SOURCE_DIR}: "
                    "the package carries the time of packing and differs from build to build")
endif()
