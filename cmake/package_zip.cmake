# Run by CPack after it has made the zip: CPack adds the staging tree's files in the order in
# which the file system lists them, which differs from one file system to another; the zip is
# written again from the same tree, in sorted order, by the same archive writer, with the
# same times (cmake/package_epoch.cmake and cmake/package_staging.cmake).
foreach(_frequenz_zip IN LISTS CPACK_PACKAGE_FILES)
    if(NOT _frequenz_zip MATCHES "\\.zip$")
        continue()
    endif()
    # The members are named from the folder above the staging tree (the zip's top folder).
    get_filename_component(_frequenz_top "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    file(GLOB_RECURSE _frequenz_members LIST_DIRECTORIES false RELATIVE "${_frequenz_top}"
         "${CPACK_TEMPORARY_DIRECTORY}/*")
    list(SORT _frequenz_members)
    file(REMOVE "${_frequenz_zip}")
    execute_process(COMMAND "${CPACK_FREQUENZ_CMAKE_COMMAND}" -E tar cf "${_frequenz_zip}" --format=zip -- ${_frequenz_members}
                    WORKING_DIRECTORY "${_frequenz_top}" RESULT_VARIABLE _frequenz_failed)
    if(_frequenz_failed)
        message(FATAL_ERROR "cannot write ${_frequenz_zip} again in sorted order")
    endif()
endforeach()
