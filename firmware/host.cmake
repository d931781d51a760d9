# Builds the counter's firmware into firmware/ of this build tree (counter.elf, counter.hex)
# as a project of its own for the AVR compiler, so that nothing of it touches the host build.
find_program(FREQUENZ_AVR_CXX avr-g++)
find_file(FREQUENZ_AVR_IO_H avr/io.h PATHS /usr/lib/avr/include NO_DEFAULT_PATH)
if(FREQUENZ_AVR_CXX AND FREQUENZ_AVR_IO_H)
    include(ExternalProject)
    ExternalProject_Add(firmware
        SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
        BINARY_DIR ${PROJECT_BINARY_DIR}/firmware
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/avr-toolchain.cmake
                   -DCMAKE_BUILD_TYPE=Release
        BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/firmware/counter.elf ${PROJECT_BINARY_DIR}/firmware/counter.hex
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        USES_TERMINAL_BUILD ON)
    set(FREQUENZ_FIRMWARE ${PROJECT_BINARY_DIR}/firmware/counter.elf)
else()
    message(STATUS "No AVR compiler (avr-g++ from gcc-avr, with avr-libc): the counter firmware "
                   "in firmware/ is not built, and its tests skip themselves")
    set(FREQUENZ_FIRMWARE "")
endif()
