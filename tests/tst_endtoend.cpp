// The road of one reading: a simulated counter on a pseudo-terminal (counter-sim, or the
// counter's firmware on the simulated chip), the real TORMA, the real window.
#include "counterboard.h"
#include "countersim.h"
#include "frequenz.h"
#include "tormaline.h"
#include "twips.h"

#include <QtTest>
#include <QtWidgets>

#include <stdexcept>

using qtwindow::Frequenz;

namespace {

// The red pixels along the bar's middle row, from the frame's left edge.
int redBarPixels(const QImage &image)
{
    const int mid = 120;
    int red = 0;
    for (int x = 24; x < 361; ++x)
        if (image.pixelColor(x, mid) == QColor(255, 0, 0))
            ++red;
    return red;
}

// The real window on the real TORMA with COM1 at `device`, loaded and shown; its messages are
// collected instead of shown.
struct WindowOnCom1
{
    explicit WindowOnCom1(const QString &device)
    {
        qputenv("TORMA_COM1", device.toLocal8Bit());
        window.setMessageHandler([this](const std::string &text) { messages << QString::fromStdString(text); });
        window.load();
        window.show();
    }
    ~WindowOnCom1()
    {
        qunsetenv("TORMA_COM1");
        qunsetenv("TORMA_COM2");
    }

    TormaLine line{[](const std::string &reason) { throw std::runtime_error(reason); }};
    Frequenz window{line};
    QStringList messages;
};

// The readings a board at 50 Hz may send: the first gate after a reset begins at any phase of
// the signal.
bool showsFifty(const QString &text)
{
    return text == " 49 Hz" || text == " 50 Hz" || text == " 51 Hz";
}

// Every text that Text1 showed, in order.
QStringList shown(const QSignalSpy &spy)
{
    QStringList texts;
    for (const auto &arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// Clears the displays and waits for the next tick to fill Text1 again.
bool nextTick(Frequenz &window, int ms = 3000)
{
    auto *text1 = window.findChild<QLineEdit *>("Text1");
    QTest::mouseClick(window.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    if (!text1->text().isEmpty())
        return false;
    QDeadlineTimer deadline(ms);
    while (text1->text().isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    return !text1->text().isEmpty();
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void showsReadingOfCounter()
    {
        CounterSim sim;
        QVERIFY(sim.start({"--hex", "00 0a", "--period-ms", "200"}));
        WindowOnCom1 open(sim.link());
        auto &window = open.window;
        QVERIFY(open.messages.isEmpty()); // COM1 opened
        QTest::mouseClick(window.findChild<QCheckBox *>("Check1"), Qt::LeftButton);

        // The window's own timer ticks; a reading is on its way every 200 ms.
        auto *text1 = window.findChild<QLineEdit *>("Text1");
        auto *text2 = window.findChild<QLineEdit *>("Text2");
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString(" 10 Hz"), 5000);
        QCOMPARE(text2->text(), QString(" 600 U / min"));

        const QImage image = window.grab().toImage();
        const int mid = 120;
        QCOMPARE(redBarPixels(image), 38);                            // 40 px of bar less its border
        QCOMPARE(image.pixelColor(25, mid), QColor(255, 0, 0));       // from the frame's left edge
        QCOMPARE(image.pixelColor(62, mid), QColor(255, 0, 0));
        QVERIFY(image.pixelColor(64, mid) != QColor(255, 0, 0));

        window.close();
        QCOMPARE(open.line.READBYTE(), std::int16_t(-1)); // the port is closed
    }

    // A byte alone between the readings (as a reset of the counter cuts one) never pairs with a
    // byte of a reading: every tick shows the one reading the counter sends.
    void showsOnlyWholeReadingsOfCounter()
    {
        CounterSim sim;
        // Every 300 ms in turn, so that the ticks find either the newest.
        QVERIFY(sim.start({"--hex", "00 32/f0", "--period-ms", "300"}));
        WindowOnCom1 open(sim.link());
        auto *text1 = open.window.findChild<QLineEdit *>("Text1");
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString(" 50 Hz"), 5000);
        for (int tick = 0; tick < 4; ++tick) {
            QVERIFY(nextTick(open.window));
            QCOMPARE(text1->text(), QString(" 50 Hz"));
        }
    }

    // An Uno resets at each open of its port: nothing comes for 2.63 s, and meanwhile the
    // window shows the reading it holds. A click on the open port's button keeps the port open
    // and resets nothing.
    void followsTheUnoThroughItsResets()
    {
        if (const QString missing = counterBoardMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        CounterSim com2;
        QVERIFY(com2.start({"--hz", "10", "--period-ms", "200"}));
        qputenv("TORMA_COM2", com2.link().toLocal8Bit());
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--board" << "uno" << "--hz" << "50" << "--verbose"));
        BoardReport report(board.process());
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        WindowOnCom1 open(board.link());
        auto &window = open.window;
        QVERIFY(open.messages.isEmpty());
        auto *text1 = window.findChild<QLineEdit *>("Text1");

        // The delay after OPENCOM.
        QTRY_VERIFY_WITH_TIMEOUT(showsFifty(text1->text()), 6000);
        QVERIFY2(sinceOpen.elapsed() >= 2600, qPrintable(QString("a reading %1 ms after the open").arg(sinceOpen.elapsed())));
        QVERIFY(report.waitFor([&] { return report.resets().size() == 1; }, 1000));

        // The open port's button: the board sends its next reading without a reset.
        QTest::mouseClick(window.findChild<QRadioButton *>("Option1"), Qt::LeftButton);
        const qsizetype sent = report.sent().size();
        QVERIFY(report.waitFor([&] { return report.sent().size() >= sent + 2; }, 3000));
        QCOMPARE(report.resets().size(), 1);
        QVERIFY(nextTick(window));
        QVERIFY2(showsFifty(text1->text()), qPrintable(text1->text()));

        // Another port and back: the board resets, and until its first reading the window
        // shows the other port's.
        QTest::mouseClick(window.findChild<QRadioButton *>("Option2"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString(" 10 Hz"), 5000);
        QSignalSpy texts(text1, &QLineEdit::textChanged);
        QElapsedTimer sinceBack;
        sinceBack.start();
        QTest::mouseClick(window.findChild<QRadioButton *>("Option1"), Qt::LeftButton);
        QVERIFY(report.waitFor([&] { return report.resets().size() == 2; }, 1000));
        QCOMPARE(report.resets().at(1).why, QString("the port was opened"));
        QTRY_VERIFY_WITH_TIMEOUT(showsFifty(text1->text()), 6000);
        QVERIFY2(sinceBack.elapsed() >= 2600, qPrintable(QString("a reading %1 ms after the click").arg(sinceBack.elapsed())));
        const QStringList seen = shown(texts);
        QVERIFY2(seen.size() == 1, qPrintable(seen.join('|'))); // " 10 Hz" held, then the board's
        QVERIFY(open.messages.isEmpty());
        window.close();
    }

    // The reset button pressed while the Uno sends a reading's high byte: the line carries the
    // cut byte alone, and the window shows no reading that the board did not send.
    void showsNothingOfAReadingCutByAReset()
    {
        if (const QString missing = counterBoardMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        CounterSim board("COUNTER_BOARD", "counter-board");
        // A short bootloader: the second reading after the open is cut, and the next comes
        // 1.23 s after it, so that a tick falls between them.
        QVERIFY(board.start(counterFirmware() << "--board" << "uno" << "--bootloader-ms" << "100" << "--reset-in-byte"
                                              << "3" << "--hz" << "50" << "--verbose"));
        BoardReport report(board.process());
        WindowOnCom1 open(board.link());
        auto *text1 = open.window.findChild<QLineEdit *>("Text1");
        QSignalSpy texts(text1, &QLineEdit::textChanged);
        QVERIFY(report.waitFor([&] {
            const QList<Reset> resets = report.resets();
            return resets.size() == 2 && report.sent().size() >= 6;
        }, 8000));
        QVERIFY2(report.text().contains("byte 0x00 cut by the reset: 0xf0 on the line"), report.text().constData());
        QVERIFY(nextTick(open.window));
        QVERIFY(nextTick(open.window));
        for (const QString &text : shown(texts))
            QVERIFY2(text.isEmpty() || text == " 0 Hz" || showsFifty(text), qPrintable(shown(texts).join('|')));
        QVERIFY(showsFifty(text1->text()));
    }

    void showsReadingOfCounterFirmwareOnSimulatedChip()
    {
        if (const QString missing = counterBoardMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--hz" << "50"));
        WindowOnCom1 open(board.link());
        auto &window = open.window;
        QVERIFY(open.messages.isEmpty()); // COM1 opened

        // The first gate closes a second after the chip starts; the window ticks every 1014 ms.
        auto *text1 = window.findChild<QLineEdit *>("Text1");
        auto *text2 = window.findChild<QLineEdit *>("Text2");
        auto *bar = window.findChild<QWidget *>("Shape1");
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString(" 50 Hz"), 10000);
        QCOMPARE(text2->text(), QString());

        QTest::mouseClick(window.findChild<QCheckBox *>("Check1"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(text2->text(), QString(" 3000 U / min"), 5000);
        QCOMPARE(text1->text(), QString(" 50 Hz"));
        QCOMPARE(bar->width() * kTwipsPerPixel, 3000);
        const QImage image = window.grab().toImage();
        QCOMPARE(redBarPixels(image), 196); // 200 px less its border and the two tick marks across it
        QCOMPARE(image.pixelColor(25, 120), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(222, 120), QColor(255, 0, 0));
        QVERIFY(image.pixelColor(224, 120) != QColor(255, 0, 0));

        window.close();
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
