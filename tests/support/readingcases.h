// The readings a tick shows, one table for every suite that checks them: the arithmetic alone
// (tst_reading) and the window's behaviour over a fake line and view (tst_behaviour). A case
// runs earlier ticks over `earlier`, then the tick it checks over `reads`; each tick takes two
// READBYTE results, -1 (nothing waiting) where a case gives fewer.
#pragma once

#include <QList>
#include <QMetaType>

#include <cstdint>

struct ReadingCase
{
    const char *name = "";
    QList<std::int16_t> earlier;
    bool earlierChecked = false; // Check1 during the earlier ticks
    QList<std::int16_t> reads;
    bool checked = false;        // Check1 during the checked tick
    int high = 0;                // the bytes held after it
    int low = 0;
    const char *text1 = "";      // what it shows
    const char *text2 = "";
    int bar = 0;                 // Shape1's width, twips
};
Q_DECLARE_METATYPE(ReadingCase)

inline const QList<ReadingCase> &readingCases()
{
    using Reads = QList<std::int16_t>;
    static const QList<ReadingCase> cases{
        {"no bytes ever, unchecked", {}, false, {}, false, 0, 0, " 0 Hz", "", 0},
        {"no bytes ever, checked", {}, false, {}, true, 0, 0, " 0 Hz", " 0 U / min", 0},
        {"bytes 0 and 10, checked", {}, false, Reads{0, 10}, true, 0, 10, " 10 Hz", " 600 U / min", 600},
        {"bytes 0 and 10, unchecked", {}, false, Reads{0, 10}, false, 0, 10, " 10 Hz", "", 0},
        {"bytes 0 and 1: one hertz", {}, false, Reads{0, 1}, true, 0, 1, " 1 Hz", " 60 U / min", 60},
        {"bytes 1 and 0: 256 Hz, capped", {}, false, Reads{1, 0}, true, 1, 0, " 256 Hz", " 5000 U / min", 5000},
        {"bytes 255 and 255: the largest reading", {}, false, Reads{255, 255}, true, 255, 255, " 65535 Hz", " 5000 U / min", 5000},
        {"83 Hz, just under the cap", {}, false, Reads{0, 83}, true, 0, 83, " 83 Hz", " 4980 U / min", 4980},
        {"84 Hz, just over the cap", {}, false, Reads{0, 84}, true, 0, 84, " 84 Hz", " 5000 U / min", 5000},
        {"only one byte: it is the high byte, the low one stays", Reads{0, 7}, false, Reads{1}, false, 1, 7, " 263 Hz", "", 0},
        {"only the second byte: the high one stays", Reads{1, 7}, false, Reads{-1, 2}, false, 1, 2, " 258 Hz", "", 0},
        {"nothing waiting repeats the last reading", Reads{0, 50}, true, {}, true, 0, 50, " 50 Hz", " 3000 U / min", 3000},
        {"zero bytes replace held ones", Reads{1, 7}, false, Reads{0, 0}, true, 0, 0, " 0 Hz", " 0 U / min", 0},
        {"results below -1 change nothing", Reads{2, 3}, false, Reads{-2, -32768}, false, 2, 3, " 515 Hz", "", 0},
        {"values above 255 enter unchanged", {}, false, Reads{300, 1000}, false, 300, 1000, " 77800 Hz", "", 0},
        {"largest 16-bit results do not overflow", {}, false, Reads{32767, 32767}, true, 32767, 32767, " 8421119 Hz", " 5000 U / min", 5000},
        {"checked after an unchecked tick: the speed shows", Reads{0, 10}, false, {}, true, 0, 10, " 10 Hz", " 600 U / min", 600},
        {"unchecked after a checked tick: Text2 empties, the bar drops", Reads{0, 10}, true, {}, false, 0, 10, " 10 Hz", "", 0},
    };
    return cases;
}

// Two results a tick: -1 added where a list is one short.
inline QList<std::int16_t> pairedReads(QList<std::int16_t> reads)
{
    while (reads.size() % 2 != 0)
        reads << -1;
    return reads;
}
