// frequenz-record as a process, through the real TORMA: against a pseudo-terminal whose master
// side the test writes, and against counter-sim; its ends, its files, its status line on a
// terminal, the German locale made with localedef, and its chart.
#include "countersim.h"
#include "pty.h"

#include <QtTest>

#include <csignal>
#include <chrono>

namespace {

// Runs the built frequenz-record as a child process and judges it from outside: by its exit code,
// its CSV on standard output, its messages on standard error and the files it leaves. Each test
// first sets up a pseudo-terminal or a CounterSim as the counter, then hands its path to a
// Recorder, which passes it on in TORMA_COM1. TORMA's trace on standard error shows when the port
// opened and how often it was closed. A test that writes bytes itself must wait for the open port
// first, and must call finished() before it reads the final output.
QString program() { return QCoreApplication::applicationDirPath() + "/../bin/frequenz-record"; }

// One run of frequenz-record with COM1 at `com1`, stdout and stderr gathered as they come.
class Recorder
{
public:
    explicit Recorder(const QString &com1, const QProcessEnvironment &extra = {}) : m_com1(com1), m_extra(extra) {}
    // A failed QVERIFY leaves the test function at once, perhaps with the child still running. The
    // tests declare the Recorder after the pseudo-terminal or simulator, so the child is ended
    // here before its port goes away.
    ~Recorder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }

    // Meant for one call per object, since the gathered output is never cleared. Without `trace`,
    // portOpen() and traced() have nothing to find.
    void start(const QStringList &arguments, bool trace = true)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TORMA_COM1", m_com1);
        if (trace)
            environment.insert("TORMA_TRACE", "1");
        // Inserted last, so that a test's own values, such as LC_ALL, win over those inherited
        // from the shell.
        environment.insert(m_extra);
        m_process.setProcessEnvironment(environment);
        // The signals fire while the test waits in a QProcess call or lets the event loop run, so
        // out() and err() grow only then.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(program(), arguments);
        m_process.waitForStarted(5000);
    }

    // Waits until the port is open and its lines are up (TORMA's trace says DTR(1)).
    bool portOpen(int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        // The trace may arrive in pieces, so the whole gathered text is searched after each short
        // wait. A child that has already ended stops the loop early instead of using up the time
        // limit.
        while (!m_err.contains("TORMA: DTR(1)") && m_process.state() == QProcess::Running && !deadline.hasExpired())
            m_process.waitForReadyRead(50);
        return m_err.contains("TORMA: DTR(1)");
    }

    // False if the child is still running after `ms` or died of a signal it did not handle. The
    // signal tests rely on this: a SIGTERM that simply killed the child would be a CrashExit.
    bool finished(int ms = 10000)
    {
        // waitForFinished() also returns false for a process that has already ended, hence the
        // look at the state first.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            return false;
        // Takes what no signal has announced yet. Reading empties QProcess's buffer, so nothing is
        // gathered twice.
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit;
    }

    // Call it only while the child runs: processId() is 0 afterwards, and kill(0, ...) signals the
    // test's own process group.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    const QByteArray &out() const { return m_out; }
    // stderr without TORMA's trace.
    QString err() const
    {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(m_err).split('\n'))
            if (!line.startsWith("TORMA: "))
                lines << line;
        return lines.join('\n');
    }
    // Matches by prefix, so the name alone counts the calls whatever arguments the trace prints
    // after it.
    int traced(const QByteArray &call) const { return int(m_err.count("TORMA: " + call)); }

private:
    QString m_com1;
    QProcessEnvironment m_extra;
    QProcess m_process;
    QByteArray m_out, m_err;
};

// The rows of a CSV text (the header checked and left out), as fields.
QList<QStringList> rowsOf(const QByteArray &csv, QChar separator = ',')
{
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(csv).split('\n');
    // A missing or different header gives no rows at all, so it shows up in the tests as a wrong
    // row count. With ';' the expected header is "time;elapsed_s;frequency_hz;speed_rpm".
    if (lines.isEmpty() || lines[0] != QString("time,elapsed_s,frequency_hz,speed_rpm").replace(',', separator))
        return rows;
    // The newline after the last row leaves an empty string at the end, which is no row. While the
    // child still writes, the last row may be half there and is counted all the same.
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            rows << lines[i].split(separator);
    return rows;
}

// For comma-separated output only. It wants at least one row, a final newline (no row cut off at
// the end), four fields in each row and a speed of sixty times the frequency: 47 Hz needs 2820.
bool wholeRows(const QByteArray &csv)
{
    const auto rows = rowsOf(csv);
    return csv.endsWith('\n') && !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [](const QStringList &row) {
               return row.size() == 4 && row[3].toLongLong() == 60 * row[2].toLongLong();
           });
}

QList<int> hertzOf(const QList<QStringList> &rows)
{
    QList<int> values;
    for (const QStringList &row : rows)
        values << row.value(2).toInt();
    return values;
}

QString tool(const QString &name) { return QStandardPaths::findExecutable(name); }

} // namespace

class TestRecordProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A German locale of our own, as a fresh Debian without generated locales has none:
        // localedef from the locales package's sources, found through LOCPATH.
        QVERIFY(m_locales.isValid());
        // Not a failure: the reason is kept, and followsTheLocale() skips its German row with it
        // while the C.UTF-8 row still runs.
        if (tool("localedef").isEmpty() || !QFileInfo::exists("/usr/share/i18n/locales/de_DE")) {
            m_noGermanLocale = "no localedef or /usr/share/i18n/locales/de_DE (Debian: locales)";
            return;
        }
        QProcess localedef;
        // An output name with a slash in it makes localedef write to that directory and not to the
        // system's locale archive, so no root rights are needed.
        localedef.start(tool("localedef"), {"-i", "de_DE", "-f", "UTF-8", m_locales.filePath("de_DE.UTF-8")});
        QVERIFY(localedef.waitForFinished(60000));
        // Warnings of the sources give status 1; the locale is made all the same.
        QVERIFY2(QFileInfo::exists(m_locales.filePath("de_DE.UTF-8/LC_NUMERIC")),
                 localedef.readAllStandardError().constData());
    }

    // Each reading as one row with its value and sixty times it, within 150 ms of its bytes:
    // readings written from the counter's side, one byte of a reading 10 ms after the other
    // (mid-poll), a stray byte on its own.
    void recordsEachReadingOnceWithItsTime_data()
    {
        QTest::addColumn<QList<QByteArray>>("bursts"); // 300 ms apart; a space: 10 ms between bytes
        QTest::addColumn<QList<int>>("hertz");
        // The high byte comes first: "0fa0" is 0x0fa0 = 4000. The values include both ends of the
        // 16-bit range, 0 and 65535.
        QTest::newRow("six readings") << QList<QByteArray>{"000a", "002f", "0100", "0fa0", "ffff", "0000"}
                                      << QList<int>{10, 47, 256, 4000, 65535, 0};
        QTest::newRow("the low byte 10 ms after the high byte, mid-poll")
            << QList<QByteArray>{"01 02", "03 04", "05 06"} << QList<int>{0x0102, 0x0304, 0x0506};
        // The 07 must be dropped before the next reading comes. If it were kept as a high byte, 07
        // 00 would read as 1792 and 47 would be lost.
        QTest::newRow("a stray byte alone between readings") << QList<QByteArray>{"000a", "07", "002f"}
                                                             << QList<int>{10, 47};
    }
    void recordsEachReadingOnceWithItsTime()
    {
        QFETCH(QList<QByteArray>, bursts);
        QFETCH(QList<int>, hertz);
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        Recorder recorder(QString::fromStdString(pty.path()));
        recorder.start({"--quiet"});
        // TORMA drops bytes that were sent before the port opened, so the first burst has to wait
        // for this.
        QVERIFY2(recorder.portOpen(), qPrintable(recorder.err()));

        QList<QDateTime> sent;
        for (const QByteArray &burst : bursts) {
            QTest::qSleep(300);
            const QList<QByteArray> parts = burst.split(' ');
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    QTest::qSleep(10);
                QVERIFY(pty.send(QByteArray::fromHex(parts[i])));
            }
            // Only a burst that holds a whole reading gets a time, so that sent[i] belongs to row
            // i. The lone "07" is one byte and adds none; fromHex() skips the space in "01 02" and
            // gives two.
            if (QByteArray::fromHex(burst).size() == 2 || parts.size() == 2)
                sent << QDateTime::currentDateTime();
        }
        // The wait runs the event loop, which lets the Recorder gather the output meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(recorder.out()).size(), hertz.size(), 5000);
        QTest::qWait(300); // no row more comes
        recorder.signal(SIGTERM);
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 0);
        const auto rows = rowsOf(recorder.out());
        QCOMPARE(hertzOf(rows), hertz);
        QVERIFY(wholeRows(recorder.out()));
        QList<qint64> lateness;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QDateTime stamped = QDateTime::fromString(rows[i][0], Qt::ISODateWithMs);
            QVERIFY2(stamped.isValid(), qPrintable(rows[i][0]));
            const qint64 late = sent[i].msecsTo(stamped);
            // The time in `sent` is taken after the write returned, so a quick recorder may stamp
            // the row slightly before it; hence the 5 ms allowed below zero.
            QVERIFY2(late >= -5 && late <= 150, qPrintable(QString("row %1 %2 ms after its bytes").arg(i).arg(late)));
            lateness << late;
        }
        std::sort(lateness.begin(), lateness.end());
        qInfo("rows stamped %lld to %lld ms after their last byte was written", lateness.first(), lateness.last());
        QCOMPARE(recorder.traced("CLOSECOM"), 1);
    }

    // counter-sim at 10 readings a second: every reading once, in order.
    void keepsUpWithTenReadingsASecond()
    {
        QStringList list;
        for (int i = 1; i <= 30; ++i)
            list << QString::number(i);
        CounterSim sim;
        QVERIFY(sim.start({"--list", list.join(','), "--period-ms", "100"}));
        Recorder recorder(sim.link());
        recorder.start({"--count", "25", "--quiet"});
        QVERIFY2(recorder.finished(), qPrintable(recorder.err()));
        QCOMPARE(recorder.process().exitCode(), 0);
        const QList<int> got = hertzOf(rowsOf(recorder.out()));
        QCOMPARE(got.size(), 25);
        // The recorder may join at any place in the list, so the first value is not fixed; each
        // later one must follow its predecessor. 7 is followed by 8, and 30 by 30 % 30 + 1 = 1. A
        // lost reading (7, 9) or a doubled one (7, 7) fails.
        for (qsizetype i = 1; i < got.size(); ++i)
            QVERIFY2(got[i] == got[i - 1] % 30 + 1, qPrintable(QString("row %1: %2 after %3").arg(i).arg(got[i]).arg(got[i - 1])));
    }

    void endsOnEachSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
        QTest::newRow("SIGTERM (kill)") << int(SIGTERM);
        QTest::newRow("SIGHUP (logout)") << int(SIGHUP);
    }
    void endsOnEachSignal()
    {
        QFETCH(int, signalNumber);
        CounterSim sim;
        QVERIFY(sim.start({"--sweep", "0:90", "--period-ms", "100"}));
        Recorder recorder(sim.link());
        recorder.start({});
        // Waits for rows so that the signal arrives in the middle of a recording, not during the
        // start.
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(recorder.out()).size() >= 3, 10000);
        recorder.signal(signalNumber);
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 0);
        QCOMPARE(recorder.traced("CLOSECOM"), 1);
        QVERIFY(wholeRows(recorder.out()));
        // The count in the summary must equal the rows actually written, so no reading is counted
        // and then lost at the end.
        QVERIFY2(recorder.err().contains(QString("COM1: %1 Messwerte").arg(rowsOf(recorder.out()).size())),
                 qPrintable(recorder.err()));
    }

    // | head -n 2: the reader goes after the header and the first row, and no reading follows;
    // the recording notices all the same, frees the port and ends without a word of error.
    void endsQuietlyWhenThePipesReaderGoes()
    {
        PseudoTerminal pty;
        QVERIFY(pty.valid());
        QProcess pipeline;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TORMA_COM1", QString::fromStdString(pty.path()));
        environment.insert("TORMA_TRACE", "1");
        pipeline.setProcessEnvironment(environment);
        // The program's path goes in as $0, which spares quoting it inside the script. PIPESTATUS
        // is bash's own and gives the recorder's exit status, where $? would give that of head.
        // The echo goes to standard error to keep the CSV apart.
        pipeline.start("bash", {"-c", R"("$0" | head -n 2; echo "status ${PIPESTATUS[0]}" >&2)", program()});
        // waitForReadyRead() watches the current read channel only, and the trace comes on
        // standard error.
        pipeline.setReadChannel(QProcess::StandardError);
        QByteArray err;
        QDeadlineTimer deadline(10000);
        while (!err.contains("TORMA: DTR(1)") && !deadline.hasExpired() && pipeline.waitForReadyRead(100))
            err += pipeline.readAllStandardError();
        QVERIFY2(err.contains("TORMA: DTR(1)"), err.constData());
        // One reading, 47 Hz, completes the two lines that head wants. Nothing is sent after it,
        // so the recorder cannot learn from a failing later row that the reader has gone.
        QVERIFY(pty.send(QByteArray::fromHex("002f")));
        QVERIFY(pipeline.waitForFinished(5000));
        err += pipeline.readAllStandardError();
        const QString out = QString::fromUtf8(pipeline.readAllStandardOutput());
        QCOMPARE(out.count('\n'), 2);
        QVERIFY2(err.contains("status 0"), err.constData());
        QCOMPARE(err.count("TORMA: CLOSECOM"), 1);
        QVERIFY2(!err.contains("frequenz-record:"), err.constData());
    }

    void endsOnAFullDisk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("stdoutFull");
        QTest::addColumn<QString>("message");
        // /dev/full can be opened, but each write to it fails as on a full disk.
        QTest::newRow("standard output on /dev/full") << QStringList{} << true
                                                      << "Schreiben in die Standardausgabe fehlgeschlagen";
        // The device exists already, and --output alone refuses an existing path with status 2;
        // --append gets the run as far as the failing write.
        QTest::newRow("--append --output /dev/full") << QStringList{"--append", "--output", "/dev/full"} << false
                                                     << "Schreiben in /dev/full fehlgeschlagen";
    }
    void endsOnAFullDisk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, stdoutFull);
        QFETCH(QString, message);
        CounterSim sim;
        QVERIFY(sim.start({"--hz", "47", "--period-ms", "100"}));
        Recorder recorder(sim.link());
        if (stdoutFull)
            recorder.process().setStandardOutputFile("/dev/full");
        recorder.start(arguments);
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 1);
        QVERIFY2(recorder.err().contains("frequenz-record: " + message), qPrintable(recorder.err()));
        QCOMPARE(recorder.traced("CLOSECOM"), 1);
    }

    void refusesAnExistingFileAndLeavesItAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep me\n") == 8);
        file.close();
        const QDateTime modified = QFileInfo(path).lastModified();
        PseudoTerminal pty;
        Recorder recorder(QString::fromStdString(pty.path()));
        recorder.start({"--output", path, "--count", "1"});
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 2);
        QVERIFY2(recorder.err().contains(path + " gibt es schon"), qPrintable(recorder.err()));
        // The file is checked before the port is touched, so a refused run does not disturb the
        // counter's line.
        QCOMPARE(recorder.traced("OPENCOM"), 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me\n"));
        // The content alone would not show a file that was rewritten with the same bytes; the time
        // of change does.
        QCOMPARE(QFileInfo(path).lastModified(), modified);
    }

    void aPortThatDoesNotOpenMakesNoFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        Recorder recorder(dir.filePath("no-such-device"));
        QElapsedTimer timer;
        timer.start();
        recorder.start({"--output", path});
        QVERIFY(recorder.finished());
        const qint64 ms = timer.elapsed();
        QCOMPARE(recorder.process().exitCode(), 1);
        QVERIFY2(ms < 4000, qPrintable(QString::number(ms)));
        const QString err = recorder.err();
        QVERIFY2(err.contains("COM1 nicht verfügbar") && err.contains("torma-ports") && err.contains("TORMA_TRACE=1"),
                 qPrintable(err));
        // Together with refusesAnExistingFileAndLeavesItAlone() this fixes the order: look for an
        // existing file, open the port, and only then create the file.
        QVERIFY(!QFileInfo::exists(path));
    }

    // On a terminal (a pseudo-terminal as stderr) the status line is rewritten in place.
    void showsTheStatusLineOnATerminal()
    {
        CounterSim sim;
        QVERIFY(sim.start({"--hz", "47", "--period-ms", "200"}));
        PseudoTerminal terminal;
        QVERIFY(terminal.valid());
        Recorder recorder(sim.link());
        // Standard error now goes to the terminal and not to the Recorder, so err() stays empty
        // and the test reads from the master side. The trace is off because its lines would break
        // up the status line.
        recorder.process().setStandardErrorFile(QString::fromStdString(terminal.path()));
        recorder.start({}, false);
        QByteArray shown;
        QDeadlineTimer deadline(10000);
        // Waits for the second reading, since only then has the line been written over an earlier
        // one. 47 Hz is 47 * 60 = 2820 U / min.
        while (!shown.contains("\rCOM1  47 Hz  2820 U / min  2 Messwerte") && !deadline.hasExpired())
            shown += terminal.received(100);
        QVERIFY2(shown.contains("\rCOM1  47 Hz  2820 U / min  2 Messwerte"), shown.constData());
        // Checked before the signal, as the status line must stay on one line for as long as the
        // recording runs.
        QVERIFY(!shown.contains('\n'));
        recorder.signal(SIGINT);
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 0);
        shown += terminal.received(200);
        QVERIFY2(shown.contains("Messwerte in "), shown.constData()); // the summary after it
    }

    void followsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QChar>("separator");
        QTest::newRow("de_DE.UTF-8: ';' and a decimal comma") << "de_DE.UTF-8" << QChar(';');
        QTest::newRow("C.UTF-8: ',' and a decimal point") << "C.UTF-8" << QChar(',');
    }
    void followsTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QChar, separator);
        if (locale.startsWith("de") && !m_noGermanLocale.isEmpty())
            QSKIP(qPrintable(m_noGermanLocale));
        CounterSim sim;
        QVERIFY(sim.start({"--hz", "47", "--period-ms", "100"}));
        QProcessEnvironment environment;
        environment.insert("LOCPATH", m_locales.path());
        // LC_ALL outranks LANG and the single LC_ variables, so the locale of the machine running
        // the test has no say.
        environment.insert("LC_ALL", locale);
        Recorder recorder(sim.link(), environment);
        recorder.start({"--count", "2"});
        QVERIFY(recorder.finished());
        QCOMPARE(recorder.process().exitCode(), 0);
        const auto rows = rowsOf(recorder.out(), separator);
        QCOMPARE(rows.size(), 2);
        const QChar decimal = separator == ';' ? ',' : '.';
        for (const QStringList &row : rows) {
            QCOMPARE(row.size(), 4);
            // The elapsed seconds have three decimals, so the decimal sign is the fourth character
            // from the end: in "0.100", of size 5, it is at index 1.
            QCOMPARE(row[1].at(row[1].size() - 4), decimal);
            QCOMPARE(row[2], "47");
        }
        QVERIFY2(recorder.err().contains(QString("Mittel 47") + decimal + "0 Hz"), qPrintable(recorder.err()));
    }

    void drawsAChart()
    {
        QTemporaryDir dir;
        const QString png = dir.filePath("run.png");
        CounterSim sim;
        QVERIFY(sim.start({"--sweep", "0:90:10", "--period-ms", "100"}));
        Recorder recorder(sim.link());
        recorder.start({"--duration", "1.5", "--plot", png, "--quiet"});
        QVERIFY(recorder.finished(20000));
        QCOMPARE(recorder.process().exitCode(), 0);
        // At 100 ms a reading, 1.5 s gives about 15 rows; 10 leaves room for a slow start. It
        // stands before the #if because the CSV is due in a build without charts too.
        QVERIFY(rowsOf(recorder.out()).size() >= 10);
#if FREQUENZ_RECORD_PLOTS
        QImage image(png);
        QVERIFY2(!image.isNull(), qPrintable(recorder.err()));
        QVERIFY(image.width() >= 1280 && image.height() >= 720);
        // The frequency's blue line and the speed's red one are drawn.
        int blue = 0, red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Each comparison adds 1 or 0. The tolerance of 24 per channel also takes in
                // pixels slightly blended with the background; for the red channel, 0x1f = 31
                // allows 8 to 54.
                blue += qAbs(qRed(p) - 0x1f) < 24 && qAbs(qGreen(p) - 0x4e) < 24 && qAbs(qBlue(p) - 0xa8) < 24;
                red += qAbs(qRed(p) - 0xc0) < 24 && qGreen(p) < 40 && qBlue(p) < 40;
            }
        QVERIFY2(blue > 500 && red > 500, qPrintable(QString("%1 blue, %2 red pixels").arg(blue).arg(red)));
#else
        // Without chart support the option is reported but does not fail the run: the exit status
        // checked above is 0 and the rows are there.
        QVERIFY(!QFileInfo::exists(png));
        QVERIFY2(recorder.err().contains("--plot gibt es in diesem Build nicht"), qPrintable(recorder.err()));
#endif
    }

private:
    QTemporaryDir m_locales;
    // Empty if the German locale was made, otherwise the reason for skipping its tests.
    QString m_noGermanLocale;
};

// The core application is needed for applicationDirPath() and the event loop; QImage reads and
// inspects the chart without a GUI application, so no display is required.
QTEST_GUILESS_MAIN(TestRecordProcess)
#include "tst_recordprocess.moc"
