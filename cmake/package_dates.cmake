# Run by CPack on its staging tree before packaging: every time in the package is the date of
# the commit, never that of the build, so that the same commit gives the same package bytes.
# SOURCE_DATE_EPOCH, where the caller sets it (as dpkg-buildpackage does), else the commit's
# date, read from git now rather than at configure time, so that a later commit in the same
# build folder is not packed with an earlier one's date. CPack's own archive writer takes it for
# the archives' members and headers (ar, tar, gzip, zip); the staged files get it too, for
# makensis, which stores each file's own time.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(origin "SOURCE_DATE_EPOCH")
if(epoch STREQUAL "")
    # Only when the sources are the top of their own checkout: a tarball unpacked inside
    # another repository must not take that one's date.
    execute_process(COMMAND git -C "${CPACK_FREQUENZ_SOURCE_DIR}" rev-parse --show-prefix
                    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND prefix STREQUAL "")
        execute_process(COMMAND git -C "${CPACK_FREQUENZ_SOURCE_DIR}" log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE failed ERROR_QUIET)
        set(origin "the commit's date")
    endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git checkout at ${CPACK_FREQUENZ_SOURCE_DIR}: "
                    "the package carries the time of packing and differs from build to build")
    return()
endif()
message(STATUS "Package times: ${epoch} (${origin})")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
# A zip stores local times: those of UTC, whatever the time zone of the build.
set(ENV{TZ} UTC0)
execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@${epoch}" {} +
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot set the times of ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
