// The counter's firmware on the simulated chip (counter-board), as a program sees it on the line:
// what each gate counts, how often a reading comes, and that nothing else is ever sent.
#include "counterboard.h"
#include "countersim.h"

#include <QtTest>

#include <csignal>

#include <elf.h>
#include <sys/stat.h>

namespace {

// The firmware with one thing in it broken, as a file would be that was cut short, damaged on
// a disk or made by hand.
QByteArray corrupted(QByteArray elf, const QString &how)
{
    Elf32_Ehdr header;
    std::memcpy(&header, elf.constData(), sizeof header);
    auto sectionAt = [&](int i) { return qsizetype(header.e_shoff + std::uint32_t(i) * sizeof(Elf32_Shdr)); };
    auto section = [&](int i) {
        Elf32_Shdr s;
        std::memcpy(&s, elf.constData() + sectionAt(i), sizeof s);
        return s;
    };
    auto put = [&](int i, const Elf32_Shdr &s) { std::memcpy(elf.data() + sectionAt(i), &s, sizeof s); };
    auto named = [&](const char *name) {
        const Elf32_Shdr names = section(header.e_shstrndx);
        for (int i = 1; i < header.e_shnum; ++i)
            if (std::strcmp(elf.constData() + names.sh_offset + section(i).sh_name, name) == 0)
                return i;
        qFatal("the firmware has no section %s", name);
    };
    auto change = [&](const char *name, auto edit) {
        const int i = named(name);
        Elf32_Shdr s = section(i);
        edit(s);
        put(i, s);
    };
    if (how == "cut") {
        elf.truncate(elf.size() / 2);
    } else if (how == "headers") {
        header.e_shoff = 0x7fffff00;
    } else if (how == "names") {
        header.e_shstrndx = 200;
    } else if (how == "name") {
        change(".text", [](Elf32_Shdr &s) { s.sh_name = 0xffff; });
    } else if (how == "section") {
        change(".bss", [](Elf32_Shdr &s) {
            s.sh_type = SHT_PROGBITS;
            s.sh_offset = 0x7ffff000;
        });
    } else if (how == "entries") {
        change(".symtab", [](Elf32_Shdr &s) { s.sh_entsize = 0; });
    } else if (how == "symbol names") {
        change(".symtab", [](Elf32_Shdr &s) { s.sh_link = 50; });
    } else if (how == "mmcu") {
        // .comment renamed in place: the same length, the rest of the old name a run of NULs.
        const Elf32_Shdr names = section(header.e_shstrndx);
        char *name = elf.data() + names.sh_offset + section(named(".comment")).sh_name;
        std::memcpy(name, ".mmcu\0\0\0", 8);
    } else if (how == "compressed") {
        change(".shstrtab", [](Elf32_Shdr &s) { s.sh_flags |= SHF_COMPRESSED; });
    }
    if (how != "cut")
        std::memcpy(elf.data(), &header, sizeof header);
    return elf;
}

// Runs counter-board on `firmware`: it must end within 5 s, by itself, with status 2.
QString refusal(const QString &firmware)
{
    QProcess board;
    board.start(qEnvironmentVariable("COUNTER_BOARD"), {"--firmware", firmware, "--seconds", "1", "--no-pace"});
    if (!board.waitForFinished(5000))
        return "still running after 5 s";
    if (board.exitStatus() != QProcess::NormalExit)
        return "ended by a signal";
    return QString("status %1: ").arg(board.exitCode()) + QString::fromLocal8Bit(board.readAllStandardError());
}

} // namespace


class TestBoard : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Only the refusals need no firmware.
        const QByteArray test = QTest::currentTestFunction();
        const bool firmwareToo = test != "explainsItselfAndRefusesNonsense" && test != "refusesWhatIsNoFile";
        if (const QString missing = counterBoardMissing(firmwareToo); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void countsEachGateOnceASecond_data()
    {
        QTest::addColumn<int>("hz");
        QTest::addColumn<int>("reading");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("no signal") << 0 << 0 << 0;
        QTest::newRow("1 Hz") << 1 << 1 << 1;
        QTest::newRow("10 Hz") << 10 << 10 << 1;
        QTest::newRow("1234 Hz, high byte 4") << 1234 << 1234 << 1;
        QTest::newRow("50000 Hz") << 50000 << 50000 << 1;
        QTest::newRow("70000 Hz, beyond the largest reading") << 70000 << 65535 << 0;
    }
    void countsEachGateOnceASecond()
    {
        QFETCH(int, hz);
        QFETCH(int, reading);
        QFETCH(int, tolerance);
        constexpr int kReadings = 5;

        // Six simulated seconds hold five whole gates; the board then ends by itself.
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--hz" << QString::number(hz) << "--seconds" << "6" << "--verbose"));
        const Received line = receive(board.link(), 2 * kReadings, 15000);
        QVERIFY(board.process().waitForFinished(10000));
        QCOMPARE(board.process().exitCode(), 0);
        const QList<Sent> sent = sentBytes(board.process().readAllStandardError());

        // On the line exactly what the chip sent, and the chip sent two bytes a gate, the
        // first of them only once the first gate had closed.
        QByteArray sentLine;
        for (const Sent &s : sent)
            sentLine.append(char(s.byte));
        QCOMPARE(line.bytes.toHex(' '), sentLine.toHex(' '));
        QCOMPARE(sent.size(), 2 * kReadings);
        QVERIFY2(sent.first().cycle >= kBoardClock, qPrintable(QString::number(sent.first().cycle)));

        for (int i = 0; i < kReadings; ++i) {
            const Sent &high = sent[2 * i];
            const Sent &low = sent[2 * i + 1];
            const int value = high.byte * 256 + low.byte;
            QVERIFY2(qAbs(value - reading) <= tolerance, qPrintable(QString("reading %1: %2").arg(i).arg(value)));
            QVERIFY2(low.cycle - high.cycle < kBoardClock / 100, "the two bytes of a reading belong together");
            // The gate is exact in the chip's own time: a reading every 16 000 000 cycles, give
            // or take the few cycles by which an interrupt's entry varies.
            if (i > 0) {
                const qint64 spacing = high.cycle - sent[2 * i - 2].cycle;
                QVERIFY2(qAbs(spacing - kBoardClock) <= 64, qPrintable(QString("spacing %1 cycles").arg(spacing)));
            }
        }

        // And in real time: paced to the wall clock, the readings come once a second (1 %),
        // measured over four spacings so that one late wake-up of this process does not count.
        const qint64 spanMs = (line.atUs[2 * (kReadings - 1)] - line.atUs[0]) / 1000;
        QVERIFY2(qAbs(spanMs - (kReadings - 1) * 1000) <= (kReadings - 1) * 10,
                 qPrintable(QString("%1 readings in %2 ms").arg(kReadings).arg(spanMs)));
    }

    void stepsThroughASweepOnceASecond()
    {
        // Unpaced, the board is through in a moment: what it sent is taken from its report.
        CounterSim board("COUNTER_BOARD", "counter-board");
        QVERIFY(board.start(counterFirmware() << "--sweep" << "100:300:100" << "--seconds" << "6" << "--no-pace"
                                              << "--verbose"));
        QVERIFY(board.process().waitForFinished(10000));
        const QList<Sent> sent = sentBytes(board.process().readAllStandardError());
        const QList<int> steps{100, 200, 300, 200, 100};
        QCOMPARE(sent.size(), 2 * steps.size());
        for (int i = 0; i < steps.size(); ++i) {
            const int reading = sent[2 * i].byte * 256 + sent[2 * i + 1].byte;
            QVERIFY2(qAbs(reading - steps[i]) <= 1, qPrintable(QString("reading %1: %2").arg(i).arg(reading)));
        }
    }

    // Opening the port raises DTR, which resets an Uno; closing it drops DTR, which does not.
    // Each open is followed by a close and two bytes that the board sends to nobody, then the
    // port is opened again.
    void resetsAtEachOpenOfThePortAsAnUno_data()
    {
        QTest::addColumn<QStringList>("board");
        QTest::addColumn<bool>("resets");
        QTest::addColumn<qint64>("holdCycles"); // from the reset to the firmware's start
        QTest::newRow("the chip alone: an open resets nothing") << QStringList{"--board", "chip"} << false << qint64(0);
        // 65 ms of start-up, 1.5 s of the bootloader, 65 ms again after its watchdog reset.
        QTest::newRow("an Uno: each open resets it, the first reading 2.63 s after it")
            << QStringList{"--board", "uno"} << true << qint64(26'080'000);
    }
    void resetsAtEachOpenOfThePortAsAnUno()
    {
        QFETCH(QStringList, board);
        QFETCH(bool, resets);
        QFETCH(qint64, holdCycles);
        CounterSim sim("COUNTER_BOARD", "counter-board");
        QVERIFY(sim.start(counterFirmware() << board << "--hz" << "50" << "--verbose"));
        BoardReport report(sim.process());
        qsizetype sent = 0;
        for (int open = 0; open < 2; ++open) {
            const Received line = receive(sim.link(), 2, 6000);
            QCOMPARE(line.bytes.size(), 2);
            // The simulation runs at most 5 ms ahead of the wall clock; nothing sent while the
            // port was closed is kept for the next open.
            if (resets)
                QVERIFY2(line.atUs[0] >= (holdCycles + kBoardClock) / 16 - 5000,
                         qPrintable(QString("the first byte %1 ms after the open").arg(line.atUs[0] / 1000)));
            sent += 2;
            QVERIFY(report.waitFor([&] { return report.sent().size() >= sent; }, 3000));
            sent = report.sent().size() + 2;
            QVERIFY(report.waitFor([&] { return report.sent().size() >= sent; }, 3000));
        }
        const QList<Reset> seen = report.resets();
        QCOMPARE(seen.size(), resets ? 2 : 0);
        for (const Reset &reset : seen) {
            QCOMPARE(reset.why, QString("the port was opened"));
            // A simulation that fell behind the wall clock holds the chip that much longer, so
            // that the firmware starts as long after the open as on a real board.
            QCOMPARE(reset.firmwareStarts - reset.cycle - reset.behind, holdCycles);
            // The firmware's first gate, from its start: a second and the few cycles it takes
            // to set up.
            const auto first = firstSentFrom(report.sent(), reset.cycle);
            QVERIFY(first);
            const qint64 after = first->cycle - reset.firmwareStarts;
            QVERIFY2(after >= kBoardClock && after < kBoardClock + kBoardClock / 1000, qPrintable(QString::number(after)));
        }
    }

    // The reset button: the port stays open, the frame on the line is cut as a receiver takes
    // it, and the firmware starts afresh (the chip alone has no bootloader to wait in).
    void resetButtonCutsTheFrameOnTheLine_data()
    {
        QTest::addColumn<QStringList>("press");
        QTest::addColumn<int>("cutAt");   // the index on the line of the byte cut; -1: none
        QTest::addColumn<int>("cutFrom"); // what the chip was sending
        QTest::addColumn<int>("cutTo");   // what reached the line
        QTest::newRow("halfway through a reading's high byte")
            << QStringList{"--reset-in-byte", "1"} << 0 << 0x00 << 0xf0;
        QTest::newRow("halfway through a reading's low byte")
            << QStringList{"--reset-in-byte", "2"} << 1 << 0x32 << 0xf2;
        QTest::newRow("between readings") << QStringList() << -1 << 0 << 0;
    }
    void resetButtonCutsTheFrameOnTheLine()
    {
        QFETCH(QStringList, press);
        QFETCH(int, cutAt);
        QFETCH(int, cutFrom);
        QFETCH(int, cutTo);
        CounterSim sim("COUNTER_BOARD", "counter-board");
        QVERIFY(sim.start(counterFirmware() << "--board" << "chip" << "--hz" << "50" << "--verbose" << press));
        BoardReport report(sim.process());
        LineReader reader(sim.link());
        if (cutAt < 0) {
            QCOMPARE(reader.read(2, 5000).bytes.size(), 2);
            QCOMPARE(::kill(pid_t(sim.process().processId()), SIGUSR1), 0);
        }
        // Before the reset, the bytes up to the one cut; after it, the next whole reading.
        const int expected = (cutAt < 0 ? 2 : cutAt + 1) + 2;
        const Received line = reader.read(expected, 5000);
        QCOMPARE(line.bytes.size(), expected);
        QVERIFY(report.waitFor([&] {
            const QList<Reset> resets = report.resets();
            const QList<Sent> sent = report.sent();
            return !resets.isEmpty() && !sent.isEmpty() && sent.back().cycle > resets[0].cycle + kBoardClock;
        }, 3000));

        const QList<Reset> seen = report.resets();
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].why, cutAt < 0 ? QString("the reset button") : QString("the reset button, in a byte"));
        const QList<Sent> sent = report.sent();
        QByteArray expectedLine;
        for (const Sent &s : sent)
            if (s.cycle < seen[0].cycle)
                expectedLine.append(char(s.byte));
        if (cutAt >= 0) {
            QCOMPARE(expectedLine.size(), cutAt + 1);
            QCOMPARE(int(std::uint8_t(expectedLine.back())), cutFrom);
            expectedLine.back() = char(cutTo);
            QVERIFY2(report.text().contains(QString("byte 0x%1 cut by the reset: 0x%2 on the line")
                                                .arg(cutFrom, 2, 16, QChar('0')).arg(cutTo, 2, 16, QChar('0')).toLatin1()),
                     report.text().constData());
        }
        const auto first = firstSentFrom(sent, seen[0].cycle);
        QVERIFY(first);
        const qint64 after = first->cycle - seen[0].firmwareStarts;
        QVERIFY2(after >= kBoardClock && after < kBoardClock + kBoardClock / 1000, qPrintable(QString::number(after)));
        for (const Sent &s : sent)
            if (s.cycle >= seen[0].cycle && expectedLine.size() < expected)
                expectedLine.append(char(s.byte));
        QCOMPARE(line.bytes.toHex(' '), expectedLine.toHex(' '));
    }

    // A FIFO would hold the board up for ever in simavr's open; a device is not to be opened.
    void refusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a device") << "device";
    }
    void refusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("counter.elf");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir("counter.elf"));
        else
            path = "/dev/null";
        const QString said = refusal(path);
        QVERIFY2(said.startsWith("status 2: ") && said.contains(path + " is not a regular file"), qPrintable(said));
    }

    // simavr's reader trusts the file: each of these crashed it (or divided by zero in it).
    void refusesACorruptedFirmware_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("says");
        QTest::newRow("cut in the middle") << "cut" << "section headers lie beyond the end of the file";
        QTest::newRow("section headers beyond the end") << "headers" << "section headers lie beyond the end";
        QTest::newRow("no table of section names") << "names" << "no table of section names";
        QTest::newRow("a name outside the section names") << "name" << "name outside the table of section names";
        QTest::newRow("a section beyond the end") << "section" << "lies beyond the end of the file";
        QTest::newRow("symbols of 0 bytes each") << "entries" << "(symbols) has entries of 0 bytes";
        QTest::newRow("symbol names in no table") << "symbol names" << "(symbols) has no table of their names";
        QTest::newRow("compressed section names") << "compressed" << "no table of section names";
        // simavr's own section would set the chip and files for simavr to write.
        QTest::newRow("simavr's .mmcu section") << "mmcu" << "carries simavr's .mmcu section";
    }
    void refusesACorruptedFirmware()
    {
        QFETCH(QString, how);
        QFETCH(QString, says);
        QFile original(qEnvironmentVariable("COUNTER_FIRMWARE"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        QFile file(dir.filePath("counter.elf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(corrupted(original.readAll(), how));
        file.close();
        const QString said = refusal(file.fileName());
        QVERIFY2(said.startsWith("status 2: ") && said.contains("is not an AVR firmware") && said.contains(says),
                 qPrintable(said));
    }

    void explainsItselfAndRefusesNonsense_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "TORMA_COM1";
        QTest::newRow("no firmware file") << QStringList{"--firmware", "/nonexistent/counter.elf"} << 2
                                          << "no firmware at /nonexistent/counter.elf";
        QTest::newRow("a program for this machine") << QStringList{"--firmware", QCoreApplication::applicationFilePath()}
                                                    << 2 << "not an AVR firmware";
        QTest::newRow("unknown option") << QStringList{"--hertz", "5"} << 2 << "unknown option";
        QTest::newRow("frequency out of range") << QStringList{"--hz", "4000001"} << 2 << "bad --hz";
        QTest::newRow("sweep without end") << QStringList{"--sweep", "10"} << 2 << "bad --sweep";
        QTest::newRow("missing value") << QStringList{"--link"} << 2 << "needs a value";
        QTest::newRow("unknown board") << QStringList{"--board", "mega"} << 2 << "bad --board";
        QTest::newRow("bootloader too slow") << QStringList{"--bootloader-ms", "10001"} << 2 << "bad --bootloader-ms";
        QTest::newRow("a byte numbered 0") << QStringList{"--reset-in-byte", "0"} << 2 << "bad --reset-in-byte";
    }
    void explainsItselfAndRefusesNonsense()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        QProcess board;
        board.start(qEnvironmentVariable("COUNTER_BOARD"), arguments);
        QVERIFY(board.waitForFinished(5000));
        QTEST(board.exitCode(), "exitCode");
        const QString output = QString::fromLocal8Bit(board.readAllStandardOutput() + board.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestBoard)
#include "tst_board.moc"
