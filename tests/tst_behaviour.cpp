// What the window does, without a toolkit: the start-up sequence, the port buttons, the tick,
// the clear button and closing, run against FrequenzBehaviour with a fake line and a fake view
// that write into one log, so that each case checks the order of calls and displays together.
#include "behaviour.h"
#include "fakeline.h"

#include <QtTest>

namespace {

// The window's controls as lines of the shared log: Text1 "…", Text2 "…", Shape1 <twips>,
// select Option<n>, message <text>.
class FakeView final : public FrequenzView
{
public:
    // Keeps a reference to the caller's log instead of a list of its own. Given the line's log,
    // port calls and display calls land in one list in the order they happened.
    explicit FakeView(QStringList &log)
        : m_log(log)
    {
    }

    bool speed = false; // Check1 is checked

    void showFrequencyText(const std::string &text) override { m_log << text1(text); }
    void showSpeedText(const std::string &text) override { m_log << text2(text); }
    void showBarWidth(int twips) override { m_log << shape1(twips); }
    // The one override that writes nothing to the log, so the expected lists stay the same whether
    // or not the behaviour asks for the check box.
    bool speedShown() const override { return speed; }
    void selectPort(int port) override { m_log << QStringLiteral("select Option%1").arg(port); }
    void showMessage(const std::string &text) override { m_log << "message " + QString::fromStdString(text); }

    static QString text1(const std::string &text) { return "Text1 \"" + QString::fromStdString(text) + '"'; }
    static QString text2(const std::string &text) { return "Text2 \"" + QString::fromStdString(text) + '"'; }
    static QString shape1(int twips) { return "Shape1 " + QString::number(twips); }

private:
    QStringList &m_log;
};

// The member order matters: C++ constructs members in the order they are declared, so the line and
// its log exist before the view takes a reference to that log, and both exist before the behaviour
// is given them.
struct Fixture
{
    // The results are set after all three members are constructed, so they are in place for calls
    // made from load() on. The list is used up from the front, one result per open.
    explicit Fixture(QList<std::int16_t> openResults = {}) { line.openResults = openResults; }

    FakeLine line;
    FakeView view{line.log};
    FrequenzBehaviour behaviour{line, view};
};

// Expected after an attempt to open whether or not it succeeded, so the failure rows contain these
// two entries as well.
const QStringList kLinesOn{"RTS 1", "DTR 1"};

// Builds the log entry of an open from the exact settings string, so a difference of one
// character, such as a trailing colon, fails the comparison.
QString opencom(const QString &settings)
{
    return "OPENCOM " + settings;
}

// The settings a port button uses. They have no trailing colon, unlike the fallback's string at
// start-up.
QString opencomPort(int port)
{
    return opencom(QStringLiteral("COM%1:9600,N,8,1").arg(port));
}

// The log of one tick that fetched its two bytes and showed these texts and this bar.
QStringList tickLog(const char *text1, const char *text2, int bar)
{
    // Fixes the whole order of a tick: both bytes are fetched before the first display changes,
    // then come frequency, speed and bar.
    return {"READBYTE", "READBYTE", FakeView::text1(text1), FakeView::text2(text2), FakeView::shape1(bar)};
}

// Two results a tick, -1 where a row gives fewer.
QList<std::int16_t> pairedReads(QList<std::int16_t> reads)
{
    // Adds one -1 to an odd list, so {1} becomes {1, -1}. An empty list already has an even size
    // and stays empty; such a tick gets what the fake line returns with nothing scripted.
    while (reads.size() % 2 != 0)
        reads << -1;
    return reads;
}

} // namespace

class TestBehaviour : public QObject
{
    Q_OBJECT
private slots:
    void startsUp_data()
    {
        QTest::addColumn<QList<std::int16_t>>("openResults");
        QTest::addColumn<QStringList>("expected");

        const QString com1 = opencom("COM1:9600,N,8,1");
        // The trailing colon is part of the expected string. It is also what tells the fallback's
        // open from the COM2 button's open in the log, since both name the same port.
        const QString fallback = opencom("COM2:9600,N,8,1:");
        const QString com2 = opencom("COM2:9600,N,8,1");
        const QString select2 = "select Option2";
        const QString com2Message = "message COM2 nicht verfügbar";
        const QString noPort = "message Schnittstelle nicht verfügbar";
        const QStringList emptyBar{"Shape1 0"};

        QTest::newRow("COM1 opens: nothing selected, no message")
            << QList<std::int16_t>{1} << (QStringList{com1} + kLinesOn + emptyBar);
        QTest::newRow("COM1 gives another non-zero result: it is open")
            << QList<std::int16_t>{-1} << (QStringList{com1} + kLinesOn + emptyBar);
        // The results are taken in the order of the opens: 0 for COM1, 1 for the fallback, 1 for
        // the COM2 button's open that follows the selection. The first pair of line entries
        // belongs to that button's handling, the second to the start-up itself.
        QTest::newRow("COM1 fails, both COM2 attempts open")
            << QList<std::int16_t>{0, 1, 1} << (QStringList{com1, fallback, select2, com2} + kLinesOn + kLinesOn + emptyBar);
        QTest::newRow("COM1 fails, the fallback gives another non-zero result")
            << QList<std::int16_t>{0, 7, 1} << (QStringList{com1, fallback, select2, com2} + kLinesOn + kLinesOn + emptyBar);
        QTest::newRow("all three fail: the COM2 message, then the general one")
            << QList<std::int16_t>{0, 0, 0}
            << (QStringList{com1, fallback, select2, com2, com2Message} + kLinesOn + QStringList{noPort} + kLinesOn
                + emptyBar);
        // Here the button's open returned 1, so there is no COM2 message, yet the general message
        // still appears because start-up judges by the fallback's 0.
        QTest::newRow("fallback fails, the COM2 button's open succeeds: the fallback's result counts")
            << QList<std::int16_t>{0, 0, 1}
            << (QStringList{com1, fallback, select2, com2} + kLinesOn + QStringList{noPort} + kLinesOn + emptyBar);
        QTest::newRow("fallback opens, the COM2 button's open fails: only the COM2 message")
            << QList<std::int16_t>{0, 1, 0}
            << (QStringList{com1, fallback, select2, com2, com2Message} + kLinesOn + kLinesOn + emptyBar);
    }
    void startsUp()
    {
        QFETCH(QList<std::int16_t>, openResults);
        Fixture f(openResults);
        f.behaviour.load();
        QTEST(f.line.log, "expected"); // no READBYTE and no CLOSECOM either
        // The log comparison would not show a result left over in the script; an unused one means
        // a row describes more opens than start-up makes.
        QVERIFY(f.line.openResults.isEmpty()); // every scripted open was asked for
    }

    void opensPickedPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<std::int16_t>("result");
        QTest::addColumn<QStringList>("expected");
        for (int n = 1; n <= 9; ++n) {
            QTest::addRow("COM%d opens", n) << n << std::int16_t(1) << (QStringList{opencomPort(n)} + kLinesOn);
            QTest::addRow("COM%d does not open", n)
                << n << std::int16_t(0)
                << (QStringList{opencomPort(n), QStringLiteral("message COM%1 nicht verfügbar").arg(n)} + kLinesOn);
        }
        // A negative result guards the test for failure: only zero may count as one, so a check
        // such as "less than or equal to zero" would fail this row.
        QTest::newRow("COM4 gives another non-zero result: no message")
            << 4 << std::int16_t(-5) << (QStringList{opencomPort(4)} + kLinesOn);
    }
    void opensPickedPort()
    {
        QFETCH(int, port);
        QFETCH(std::int16_t, result);
        Fixture f;
        f.behaviour.load(); // COM1 is open
        // Drops the start-up's entries, so that the expected list holds just what the click
        // causes.
        f.line.log.clear();
        f.line.openResults = {result};
        f.behaviour.portClicked(port);
        // No CLOSECOM before the open, and the button is not selected again from code.
        QTEST(f.line.log, "expected");
    }

    // Each row runs earlier ticks, then the tick whose log is checked. A tick's results are
    // taken two at a time; fewer than two leave -1 (nothing waiting) for the rest.
    void showsReadingAtTick_data()
    {
        QTest::addColumn<QList<std::int16_t>>("earlier");
        QTest::addColumn<bool>("earlierSpeed");
        QTest::addColumn<QList<std::int16_t>>("reads");
        QTest::addColumn<bool>("speed");
        QTest::addColumn<QStringList>("expected");

        using Reads = QList<std::int16_t>;
        QTest::newRow("no bytes ever, unchecked") << Reads{} << false << Reads{} << false << tickLog(" 0 Hz", "", 0);
        QTest::newRow("no bytes ever, checked") << Reads{} << false << Reads{} << true << tickLog(" 0 Hz", " 0 U / min", 0);
        // The first byte is the high one: 0 * 256 + 10 = 10 Hz, and 10 * 60 = 600 revolutions a
        // minute. The bar's width in twips is the same number as the speed.
        QTest::newRow("bytes 0 and 10, checked") << Reads{} << false << Reads{0, 10} << true << tickLog(" 10 Hz", " 600 U / min", 600);
        QTest::newRow("bytes 0 and 10, unchecked") << Reads{} << false << Reads{0, 10} << false << tickLog(" 10 Hz", "", 0);
        QTest::newRow("bytes 0 and 1: one hertz") << Reads{} << false << Reads{0, 1} << true << tickLog(" 1 Hz", " 60 U / min", 60);
        // 1 * 256 + 0 = 256 Hz would be 15360 revolutions a minute; the text and the bar both stop
        // at 5000, while the frequency is shown in full.
        QTest::newRow("bytes 1 and 0: 256 Hz, capped") << Reads{} << false << Reads{1, 0} << true << tickLog(" 256 Hz", " 5000 U / min", 5000);
        QTest::newRow("bytes 255 and 255: the largest reading") << Reads{} << false << Reads{255, 255} << true << tickLog(" 65535 Hz", " 5000 U / min", 5000);
        // This row and the next one enclose the cap: 83 * 60 = 4980 passes unchanged, 84 * 60 =
        // 5040 becomes 5000.
        QTest::newRow("83 Hz, just under the cap") << Reads{} << false << Reads{0, 83} << true << tickLog(" 83 Hz", " 4980 U / min", 4980);
        QTest::newRow("84 Hz, just over the cap") << Reads{} << false << Reads{0, 84} << true << tickLog(" 84 Hz", " 5000 U / min", 5000);
        // The earlier tick left 0 and 7 held. The new 1 replaces the high byte and the -1 leaves
        // the 7, so 1 * 256 + 7 = 263.
        QTest::newRow("only one byte: it is the high byte, the low one stays") << Reads{0, 7} << false << Reads{1} << false << tickLog(" 263 Hz", "", 0);
        // The two positions are held separately: -1 keeps the high 1 and 2 replaces the 7, which
        // gives 1 * 256 + 2 = 258.
        QTest::newRow("only the second byte: the high one stays") << Reads{1, 7} << false << Reads{-1, 2} << false << tickLog(" 258 Hz", "", 0);
        QTest::newRow("nothing waiting repeats the last reading") << Reads{0, 50} << true << Reads{} << true << tickLog(" 50 Hz", " 3000 U / min", 3000);
        QTest::newRow("zero bytes replace held ones") << Reads{1, 7} << false << Reads{0, 0} << true << tickLog(" 0 Hz", " 0 U / min", 0);
        QTest::newRow("results below -1 change nothing") << Reads{2, 3} << false << Reads{-2, -32768} << false << tickLog(" 515 Hz", "", 0);
        // Results are not masked to eight bits: 300 * 256 + 1000 = 77800.
        QTest::newRow("values above 255 enter unchanged") << Reads{} << false << Reads{300, 1000} << false << tickLog(" 77800 Hz", "", 0);
        // 32767 * 256 + 32767 = 8421119, far beyond 16 bits, so the sum has to be formed in a
        // wider type. The multiplication by 60 for the speed still fits in 32 bits.
        QTest::newRow("largest 16-bit results do not overflow") << Reads{} << false << Reads{32767, 32767} << true << tickLog(" 8421119 Hz", " 5000 U / min", 5000);
        QTest::newRow("checked after an unchecked tick: the speed shows") << Reads{0, 10} << false << Reads{} << true << tickLog(" 10 Hz", " 600 U / min", 600);
        QTest::newRow("unchecked after a checked tick: Text2 empties, the bar drops") << Reads{0, 10} << true << Reads{} << false << tickLog(" 10 Hz", "", 0);
    }
    void showsReadingAtTick()
    {
        QFETCH(QList<std::int16_t>, earlier);
        QFETCH(bool, earlierSpeed);
        QFETCH(QList<std::int16_t>, reads);
        QFETCH(bool, speed);
        Fixture f;
        f.behaviour.load();
        // Padding comes before the two lists are joined. Otherwise an odd earlier list would shift
        // the pairs, and the checked tick would begin with the wrong byte.
        earlier = pairedReads(earlier);
        f.line.readResults = earlier + pairedReads(reads);
        f.view.speed = earlierSpeed;
        // Two results make one tick, so {0, 7} runs a single earlier tick and an empty list runs
        // none.
        for (qsizetype i = 0; i < earlier.size(); i += 2)
            f.behaviour.tick();
        f.line.log.clear();
        f.view.speed = speed;
        f.behaviour.tick();
        QTEST(f.line.log, "expected"); // never a message, never an open
        // A result left over would mean that a tick made fewer than two calls to READBYTE.
        QVERIFY(f.line.readResults.isEmpty());
    }

    // All three opens fail at start-up, yet the tick still asks the line and shows what it
    // returns: reading does not depend on a successful open.
    void readsAlsoWithNoPortOpen()
    {
        Fixture f({0, 0, 0});
        f.behaviour.load();
        f.line.log.clear();
        f.line.readResults = {0, 10};
        f.view.speed = true;
        f.behaviour.tick();
        QCOMPARE(f.line.log, tickLog(" 10 Hz", " 600 U / min", 600));
    }

    void clearsDisplaysOnly_data()
    {
        QTest::addColumn<bool>("speed");
        QTest::newRow("checked") << true;
        QTest::newRow("unchecked") << false;
    }
    void clearsDisplaysOnly()
    {
        QFETCH(bool, speed);
        Fixture f;
        f.behaviour.load();
        f.view.speed = speed;
        f.line.readResults = {0, 10};
        // Fills the displays first, so that the clear button has something to empty.
        f.behaviour.tick();
        f.line.log.clear();
        f.behaviour.clearClicked();
        // All three displays empty; neither the line nor the check box is asked.
        QCOMPARE(f.line.log, (QStringList{"Text1 \"\"", "Text2 \"\"", "Shape1 0"}));
    }

    // Only a fetched byte replaces the held ones: not the clear button, not a change of port.
    void keepsHeldBytes_data()
    {
        QTest::addColumn<int>("port"); // the port button clicked between the ticks; 0: the clear button
        QTest::addColumn<std::int16_t>("openResult");
        QTest::newRow("the clear button") << 0 << std::int16_t(1);
        QTest::newRow("a port that opens") << 3 << std::int16_t(1);
        QTest::newRow("a port that does not open") << 5 << std::int16_t(0);
    }
    void keepsHeldBytes()
    {
        // The first tick holds 0 and 10. If the click in between reset them, the last tick would
        // show 0 Hz instead of 10 Hz.
        QFETCH(int, port);
        QFETCH(std::int16_t, openResult);
        Fixture f;
        f.behaviour.load();
        f.view.speed = true;
        f.line.readResults = {0, 10};
        f.behaviour.tick();
        f.line.openResults = {openResult};
        // Port numbers start at 1, which leaves 0 free to stand for the clear button. In that case
        // the scripted open result stays unused.
        if (port == 0)
            f.behaviour.clearClicked();
        else
            f.behaviour.portClicked(port);
        f.line.log.clear();
        f.behaviour.tick(); // nothing waiting
        QCOMPARE(f.line.log, tickLog(" 10 Hz", " 600 U / min", 600));
    }

    void closesPortOnce_data()
    {
        QTest::addColumn<QList<std::int16_t>>("openResults");
        QTest::addColumn<int>("closings");
        QTest::newRow("a port is open, closed once") << QList<std::int16_t>{1} << 1;
        QTest::newRow("a port is open, closed three times") << QList<std::int16_t>{1} << 3;
        QTest::newRow("no port ever opened, closed once") << QList<std::int16_t>{0, 0, 0} << 1;
        QTest::newRow("no port ever opened, closed twice") << QList<std::int16_t>{0, 0, 0} << 2;
    }
    void closesPortOnce()
    {
        QFETCH(QList<std::int16_t>, openResults);
        QFETCH(int, closings);
        Fixture f(openResults);
        f.behaviour.load();
        f.line.readResults = {0, 10};
        f.behaviour.tick();
        // Neither start-up nor a tick may close the port, also when no open succeeded.
        QVERIFY(!f.line.log.contains("CLOSECOM"));
        // Marks the end of the log before closing, so the comparison below covers all calls to
        // unload() together: three calls must still leave one CLOSECOM, and a port that never
        // opened gets one too.
        const qsizetype before = f.line.log.size();
        for (int i = 0; i < closings; ++i)
            f.behaviour.unload();
        QCOMPARE(f.line.log.mid(before), QStringList{"CLOSECOM"}); // nothing else on closing
    }
};

// Runs without an application object, which suffices because the fakes need neither an event loop
// nor a display.
QTEST_APPLESS_MAIN(TestBehaviour)
#include "tst_behaviour.moc"
