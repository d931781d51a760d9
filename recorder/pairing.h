// Bytes to readings. TORMA hands a burst out only once it is over, and a caller that reads every
// 50 ms until READBYTE gives -1 stays in one group of calls, so one such poll gives whole bursts
// only, each of them once. A reading is two bytes, high byte first; a poll that gives an odd
// number of bytes holds a stray byte (a reading cut short by a board's reset) that cannot be
// told from the bytes of its neighbours, so none of that poll's bytes is paired.
#pragma once

#include <cstddef>
#include <vector>

namespace recorder {

struct Pairing
{
    std::vector<long> readings; // frequencies in hertz, in the order they came
    std::size_t dropped = 0;    // bytes that made no reading
};

// The readings of the bytes of one poll. A value above 255 is not a byte: it counts as dropped,
// and so does every other byte of that poll.
Pairing pairPoll(const std::vector<int> &bytes);

} // namespace recorder
