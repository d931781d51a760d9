// The road of one reading: counter-sim on a pseudo-terminal, the real TORMA, the real window.
#include "countersim.h"
#include "frequenz.h"
#include "tormaline.h"

#include <QtTest>
#include <QtWidgets>

#include <stdexcept>

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void showsReadingOfCounter()
    {
        CounterSim sim;
        QVERIFY(sim.start({"--hex", "00 0a", "--period-ms", "200"}));
        qputenv("TORMA_COM1", sim.link().toLocal8Bit());

        TormaLine line([](const std::string &reason) { throw std::runtime_error(reason); });
        Frequenz window(line);
        QStringList messages;
        window.setMessageHandler([&](const std::string &text) { messages << QString::fromStdString(text); });
        window.load();
        window.show();
        QVERIFY(messages.isEmpty()); // COM1 opened
        QTest::mouseClick(window.findChild<QCheckBox *>("Check1"), Qt::LeftButton);

        // The window's own timer ticks; a reading is on its way every 200 ms.
        auto *text1 = window.findChild<QLineEdit *>("Text1");
        auto *text2 = window.findChild<QLineEdit *>("Text2");
        QTRY_COMPARE_WITH_TIMEOUT(text1->text(), QString(" 10 Hz"), 5000);
        QCOMPARE(text2->text(), QString(" 600 U / min"));

        const QImage image = window.grab().toImage();
        const int mid = 120;
        int red = 0;
        for (int x = 24; x < 361; ++x)
            if (image.pixelColor(x, mid) == QColor(255, 0, 0))
                ++red;
        QCOMPARE(red, 38);                                            // 40 px of bar less its border
        QCOMPARE(image.pixelColor(25, mid), QColor(255, 0, 0));       // from the frame's left edge
        QCOMPARE(image.pixelColor(62, mid), QColor(255, 0, 0));
        QVERIFY(image.pixelColor(64, mid) != QColor(255, 0, 0));

        window.close();
        QCOMPARE(line.READBYTE(), std::int16_t(-1)); // the port is closed
        qunsetenv("TORMA_COM1");
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
