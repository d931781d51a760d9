// What a receiver makes of a frame that a reset of its sender cut short: the bits sampled after
// the cut read as the idle line.
#include "uartline.h"

#include <QtTest>

namespace {

constexpr std::uint64_t kBit = 1664; // 16 MHz at 9615 baud, as the counter's UART runs

} // namespace

class TestUartLine : public QObject
{
    Q_OBJECT
private slots:
    void takesWhatWasOnTheLine_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("cutCycles"); // after the start bit began
        QTest::addColumn<int>("received");  // -1: no frame
        QTest::newRow("0x00 after four data bits") << 0x00 << int(5 * kBit) << 0xf0;
        QTest::newRow("0x32 after four data bits") << 0x32 << int(5 * kBit) << 0xf2;
        QTest::newRow("0x00 just past bit 3's middle") << 0x00 << int(4 * kBit + kBit / 2 + 1) << 0xf0;
        QTest::newRow("0x00 at bit 3's middle") << 0x00 << int(4 * kBit + kBit / 2) << 0xf8;
        QTest::newRow("0x00 just past the start bit's middle") << 0x00 << int(kBit / 2 + 1) << 0xff;
        QTest::newRow("0x00 at the start bit's middle: a glitch") << 0x00 << int(kBit / 2) << -1;
        QTest::newRow("0x00 in its stop bit: whole") << 0x00 << int(9 * kBit + 1) << 0x00;
        QTest::newRow("0xa5 past its last data bit: whole") << 0xa5 << int(8 * kBit + kBit / 2 + 1) << 0xa5;
        QTest::newRow("0xa5 before its last data bit") << 0xa5 << int(8 * kBit + kBit / 2) << 0xa5;
        QTest::newRow("0x25 before its last data bit") << 0x25 << int(8 * kBit + kBit / 2) << 0xa5;
        QTest::newRow("0xff after one data bit: unchanged") << 0xff << int(2 * kBit) << 0xff;
    }
    void takesWhatWasOnTheLine()
    {
        QFETCH(int, sent);
        QFETCH(int, cutCycles);
        QFETCH(int, received);
        const auto got = uartline::received(std::uint8_t(sent), std::uint64_t(cutCycles), kBit);
        QCOMPARE(got ? int(*got) : -1, received);
    }
};

QTEST_APPLESS_MAIN(TestUartLine)
#include "tst_uartline.moc"
