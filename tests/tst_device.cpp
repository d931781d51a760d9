// This platform's device on its own: what its trace says of a device that is not there, or is
// no terminal, when it is opened first and when a lost device is looked for again.
#include "device/backend.h"
#include "pty.h"
#include "settings.h"
#include "stderrcapture.h"

#include <QtTest>

#include <memory>

class TestDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TORMA_TRACE", "1"); // read once, at the first line traced
    }

    void tracesAbsenceOnlyOnFirstOpen_data()
    {
        QTest::addColumn<QString>("kind"); // what is at the path
        QTest::addColumn<bool>("again");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("traced"); // empty: nothing at all
        const QString advice = "failed: No such file or directory (no such device; torma-ports lists this machine's "
                               "ports, a ports file or TORMA_COM<n> names another)";
        QTest::newRow("nothing there, first open") << "nothing" << false << false << advice;
        QTest::newRow("nothing there, looked for again") << "nothing" << true << false << "";
        QTest::newRow("no terminal, looked for again") << "file" << true << false << "(not a terminal)";
        QTest::newRow("a terminal, looked for again") << "terminal" << true << true << "";
    }
    void tracesAbsenceOnlyOnFirstOpen()
    {
        QFETCH(QString, kind);
        QFETCH(bool, again);
        QFETCH(bool, opens);
        QFETCH(QString, traced);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        std::string path = dir.filePath("ttyACM0").toStdString();
        if (kind == "file") {
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == "terminal") {
            path = pty.path();
        }
        const auto device = torma::makeDevice();
        StderrCapture capture;
        QCOMPARE(device->open(path, *torma::parseSettings("COM1:9600,N,8,1"), again), opens);
        device->close();
        const QByteArray text = capture.text();
        if (traced.isEmpty())
            QVERIFY2(text.isEmpty(), text.constData());
        else
            QVERIFY2(text.contains(traced.toUtf8()), text.constData());
        QVERIFY2(again == false || !text.contains("torma-ports"), text.constData());
    }
};

QTEST_APPLESS_MAIN(TestDevice)
#include "tst_device.moc"
