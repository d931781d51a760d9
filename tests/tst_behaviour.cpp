// What the window does, without a toolkit: the start-up sequence, the port buttons, the tick,
// the clear button and closing, run against FrequenzBehaviour with a fake line and a fake view
// that write into one log, so that each case checks the order of calls and displays together.
#include "behaviour.h"
#include "fakeline.h"
#include "readingcases.h"
#include "startupcases.h"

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

} // namespace

class TestBehaviour : public QObject
{
    Q_OBJECT
private slots:
    void startsUp_data()
    {
        QTest::addColumn<StartupCase>("startup");
        for (const StartupCase &c : startupCases())
            QTest::newRow(c.name) << c;
    }
    void startsUp()
    {
        QFETCH(StartupCase, startup);
        Fixture f(startup.openResults);
        f.behaviour.load();
        QCOMPARE(f.line.log, startup.log); // no READBYTE and no CLOSECOM either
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

    // Each case's earlier ticks, then the tick whose calls and displays are checked, in order.
    void showsReadingAtTick_data()
    {
        QTest::addColumn<ReadingCase>("reading");
        for (const ReadingCase &c : readingCases())
            QTest::newRow(c.name) << c;
    }
    void showsReadingAtTick()
    {
        QFETCH(ReadingCase, reading);
        Fixture f;
        f.behaviour.load();
        const QList<std::int16_t> earlier = pairedReads(reading.earlier);
        f.line.readResults = earlier + pairedReads(reading.reads);
        f.view.speed = reading.earlierChecked;
        for (qsizetype i = 0; i < earlier.size(); i += 2)
            f.behaviour.tick();
        f.line.log.clear();
        f.view.speed = reading.checked;
        f.behaviour.tick();
        // Never a message, never an open.
        QCOMPARE(f.line.log, tickLog(reading.text1, reading.text2, reading.bar));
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
