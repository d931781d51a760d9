# Run by CPack on its staging tree before packaging: strips programs and libraries as Debian's
# dh_strip does, debugging symbols and the compiler's .comment and .note sections included.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    set(unneeded)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
        set(unneeded --strip-unneeded)
    endif()
    execute_process(
        COMMAND "${CPACK_FREQUENZ_STRIP}" ${unneeded} --remove-section=.comment --remove-section=.note "${file}"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot strip ${file}")
    endif()
endforeach()
