# Cross-building for Windows with Debian's MinGW-w64 compilers.
# FREQUENZ_MINGW_ARCH picks the target: x86_64 (64-bit) or i686 (32-bit).
set(FREQUENZ_MINGW_ARCH x86_64 CACHE STRING "Windows target: x86_64 or i686")
set_property(CACHE FREQUENZ_MINGW_ARCH PROPERTY STRINGS x86_64 i686)
if(NOT FREQUENZ_MINGW_ARCH MATCHES "^(x86_64|i686)$")
    message(FATAL_ERROR "FREQUENZ_MINGW_ARCH is ${FREQUENZ_MINGW_ARCH}; it must be x86_64 or i686")
endif()
# try_compile projects read this file again and need the choice too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FREQUENZ_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${FREQUENZ_MINGW_ARCH})
set(_triple ${FREQUENZ_MINGW_ARCH}-w64-mingw32)

# The posix thread model: GCC 12's win32 model has no std::thread.
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in, so that TORMA.dll and the programs need no
# MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
