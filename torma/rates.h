// The baud rates TORMA sets, written once: the settings text may name these and no others, and
// each back end sets every one of them (termios as its B<rate> constant, Win32 as the number).
#pragma once

#include <algorithm>
#include <iterator>

// RATE(r) for each rate, lowest first.
#define TORMA_BAUD_RATES(RATE)                                                                                       \
    RATE(110) RATE(300) RATE(600) RATE(1200) RATE(2400) RATE(4800) RATE(9600) RATE(19200) RATE(38400) RATE(57600)    \
    RATE(115200)

namespace torma {

#define TORMA_RATE_NUMBER(rate) rate,
inline constexpr int kBaudRates[] = {TORMA_BAUD_RATES(TORMA_RATE_NUMBER)};
#undef TORMA_RATE_NUMBER

constexpr bool isBaudRate(int baud)
{
    return std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) != std::end(kBaudRates);
}

} // namespace torma
