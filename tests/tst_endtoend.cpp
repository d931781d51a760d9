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
    ~WindowOnCom1() { qunsetenv("TORMA_COM1"); }

    TormaLine line{[](const std::string &reason) { throw std::runtime_error(reason); }};
    Frequenz window{line};
    QStringList messages;
};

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
