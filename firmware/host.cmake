# Builds the counter's firmware into firmware/ of this build tree (counter.elf, counter.hex)
# as a project of its own for the AVR compiler, so that nothing of it touches the host build.
find_program(FREQUENZ_AVR_CXX avr-g++)
# avr-libc is there when the AVR compiler itself finds <avr/io.h> on its own include path,
# wherever the distribution put it.
set(FREQUENZ_AVR_LIBC OFF)
if(FREQUENZ_AVR_CXX)
    file(WRITE ${PROJECT_BINARY_DIR}/firmware-probe.cpp "#include <avr/io.h>\n")
    execute_process(COMMAND ${FREQUENZ_AVR_CXX} -mmcu=atmega328p -E -o /dev/null
                            ${PROJECT_BINARY_DIR}/firmware-probe.cpp
                    RESULT_VARIABLE _frequenz_avr_probe OUTPUT_QUIET ERROR_QUIET)
    if(_frequenz_avr_probe EQUAL 0)
        set(FREQUENZ_AVR_LIBC ON)
    endif()
endif()
if(FREQUENZ_AVR_CXX AND FREQUENZ_AVR_LIBC)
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
    frequenz_left_out("No AVR compiler (avr-g++ from gcc-avr, with avr-libc): the counter firmware "
                   "in firmware/ is not built, and its tests skip themselves")
    set(FREQUENZ_FIRMWARE "")
endif()
