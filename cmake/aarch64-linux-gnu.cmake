# Cross-building for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 on a 64-bit system) with
# Debian's cross compilers and Debian's own arm64 Qt, installed beside the host's by multiarch
# (scripts/setup.sh arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_triple aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)

# The arm64 libraries and CMake packages live in the host's /usr, under lib/aarch64-linux-gnu:
# no sysroot, the multiarch folder picks them.
set(CMAKE_LIBRARY_ARCHITECTURE ${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config would answer with the host's .pc files (and link the host's simavr): only the
# arm64 ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_triple}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's build tools (moc, uic, rcc) run here: the host's Qt of the same version has them.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE _build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT _build_multiarch)
    set(_build_multiarch ${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu)
endif()
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt 6 and its tools are")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${_build_multiarch}/cmake CACHE PATH "The host Qt's CMake packages")

# The tests run under qemu-user; no binfmt registration is needed. Its loader and C library
# are the multiarch ones beside Qt (libc6:arm64, in /lib), not those of the cross compiler in
# /usr/aarch64-linux-gnu: that ld.so with this libc (another build of it) hangs at the first
# thread, so -L is / rather than the cross root.
find_program(FREQUENZ_QEMU_AARCH64 qemu-aarch64)
if(FREQUENZ_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${FREQUENZ_QEMU_AARCH64} -L /)
endif()
