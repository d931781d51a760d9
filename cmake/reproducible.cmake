# The same commit gives the same binaries, wherever it is checked out and built and whenever:
# a target of its own that our warnings' target brings along, as the hardening does.
# scripts/reproduce.sh builds the packages twice and compares them.
add_library(frequenz_reproducible INTERFACE)

# The folders of the sources and of the build out of debugging information and __FILE__ (the
# build ID is a hash over the unstripped file, so a folder's name in the debugging information
# changes the stripped program too). The build folder's mapping comes last, so that it wins
# where the build folder lies inside the sources. gdb started at the top of the sources finds
# them (elsewhere: gdb's "directory" command).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(frequenz_reproducible INTERFACE
        $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
        $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
endif()

# moc's output includes the header by a path relative to the build folder
# ("../../../../app/signalend.h"), which differs with the build folder's place, and which
# the compiler records as it is written. With a path prefix moc names it as found on the
# include path instead, which the mapping above covers; each moc'd header's folder is on its
# target's include path for that.
set(CMAKE_AUTOMOC_PATH_PREFIX ON)

# The folders that the installation creates get 0755 whatever the umask, in the package as
# on the disk. (CPack still gives the .deb's own three members the modes that the umask
# leaves: packages are made with umask 022, as dpkg-buildpackage sets it.)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# No link time in the PE header of a Windows program or DLL (GNU ld for PE writes one by
# default). The packages' copies, which CPack strips, carry the packages' one time instead:
# MinGW's strip writes SOURCE_DATE_EPOCH there (cmake/package_epoch.cmake).
if(MINGW)
    target_link_options(frequenz_reproducible INTERFACE -Wl,--no-insert-timestamp)
endif()
