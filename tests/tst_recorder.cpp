// frequenz-record's core without a port: readings as rows, the CSV and the locale's rule, the
// command line, the ends, the files, the status line and the chart's series, over the fake
// serial line and a fake environment whose clock moves only when the recording sleeps.
#include "backgroundsync.h"
#include "csv.h"
#include "environment.h"
#include "fakeline.h"
#include "options.h"
#include "pairing.h"
#include "plotseries.h"
#include "recording.h"
#include "summary.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <map>

using namespace std::chrono;
using namespace std::chrono_literals;
using recorder::CsvStyle;
using recorder::Environment;
using recorder::OpenedFile;
using recorder::Output;

namespace {

// 2026-12-31 13:03:07.512 UTC, 14:03:07.512 in Berlin.
const auto kWallStart = sys_days{2026y / December / 31} + 13h + 3min + 7s + 512ms;

// TORMA hands a burst out once the line has been quiet for 20 ms after it.
constexpr auto kQuietGap = 20ms;

// What one output holds, kept apart from the FakeOutput that writes to it, so that a test can fill
// it before the run and still read it after the recorder has destroyed its Output.
struct FakeFile
{
    std::string text;
    std::size_t room = std::string::npos; // bytes that fit, then "disk full"
    bool readerGoneAfterRoom = false;     // a pipe whose reader leaves instead
    int syncs = 0;
    int waited = 0; // syncs that waited until done
};

// Writes into a FakeFile it does not own. The files live in FakeEnvironment, as a member or as map
// entries, which stay in place when others are added, so the environment must outlive its outputs.
class FakeOutput final : public Output
{
public:
    explicit FakeOutput(FakeFile &file) : m_file(file) {}
    Result write(std::string_view text) override
    {
        // A text that does not fit is refused whole and nothing of it is kept, so the file still
        // ends with the last complete write. With room for 82 bytes and 81 used, a row of 44 bytes
        // leaves the 81 as they are.
        if (m_file.text.size() + text.size() > m_file.room)
            return m_file.readerGoneAfterRoom ? Result::ReaderGone : Result::Failed;
        m_file.text += text;
        return Result::Written;
    }
    bool sync(bool wait) override
    {
        ++m_file.syncs;
        // Adds 1 for a waiting sync and 0 for the others, so waited is at most syncs.
        m_file.waited += wait;
        return true;
    }
    bool readerGone() override { return false; }
    std::string reason() const override { return "No space left on device"; }

private:
    FakeFile &m_file;
};

// A world driven by one number, elapsed. Within the class sleepUntil alone moves it, and the same
// call hands the scripted bytes to the fake line, so a recording of an hour takes no real waiting.
// Arrivals have to be given in the order of their times, because only the front of the queue is
// looked at.
class FakeEnvironment final : public Environment
{
public:
    explicit FakeEnvironment(FakeLine &line) : m_line(line) {}

    // Bytes that reach the port `at` after the start; READBYTE gives them once they are over.
    void arrive(milliseconds at, QList<std::int16_t> bytes) { m_arrivals.push_back({at, std::move(bytes)}); }

    // Both clocks are derived from this, so steady and wall time cannot drift apart during a run.
    milliseconds elapsed{0};
    // Left empty, no signal comes, and the run needs --duration, --count or a failed write to end
    // it.
    std::optional<milliseconds> stopAt;
    milliseconds oversleep{0}; // added to every wait, as a busy machine would
    // One hour ahead of UTC, which is why kWallStart at 13:03:07.512 shows up as 14:03:07.512 in
    // the expected rows.
    seconds offset{3600};
    std::string decimal = ".";
    bool terminal = false;
    bool outputTerminal = false;
    bool plotting = true;
    // A key in the map is a file that exists, even with empty text. Merely writing
    // files["run.csv"] in a test therefore creates the file.
    std::map<std::string, FakeFile> files;
    FakeFile standard;
    // Status line, messages and summary all land here in the order they were written, so the tests
    // can also check what came first.
    std::string errors;
    QStringList plots;
    recorder::PlotInput plotted;

    SteadyTime now() override { return kSteadyStart + elapsed; }
    WallTime wallNow() override { return kWallStart + elapsed; }
    seconds utcOffset(WallTime) override { return offset; }
    // The recording's waits end here at once, with the time set forward as if they had passed.
    void sleepUntil(SteadyTime deadline) override
    {
        // A deadline already behind leaves the time where it is or later, since the larger value
        // wins. From 100 ms, a deadline at 150 ms with an oversleep of 80 ms gives 230 ms.
        elapsed = std::max(elapsed, duration_cast<milliseconds>(deadline - kSteadyStart) + oversleep);
        // With the default oversleep of 0 this changes nothing: a stop at 1025 ms still wakes at a
        // deadline of 1050 ms, and whatever arrived before then is handed over too.
        if (stopAt && elapsed > *stopAt)
            elapsed = std::max(*stopAt, elapsed - oversleep);
        // Several bursts can fall due in one sleep, hence a loop. Those at 300 ms and 315 ms are
        // over at 320 ms and 335 ms, so a wake-up at 350 ms delivers both, in order, as one run of
        // bytes.
        while (!m_arrivals.empty() && m_arrivals.front().at + kQuietGap <= elapsed) {
            m_line.readResults += m_arrivals.front().bytes;
            m_arrivals.pop_front();
        }
    }
    // Stays true once the time is reached, however often it is asked. Without a stopAt it is
    // false.
    bool stopRequested() override { return stopAt && elapsed >= *stopAt; }
    std::string decimalPoint() override { return decimal; }
    std::string_view lineEnd() override { return "\n"; }
    // Each call makes a new Output over the same FakeFile, so the text adds up across calls.
    std::unique_ptr<Output> standardOutput() override { return std::make_unique<FakeOutput>(standard); }
    bool exists(const std::string &path) override { return files.count(path) > 0; }
    // Without append an existing file is reported and left alone, with no output to write to.
    // Otherwise the file is opened, or made if it is not there, and described as it was before the
    // first write.
    OpenedFile openFile(const std::string &path, bool append) override
    {
        OpenedFile opened;
        // Asked before files[path] below, because that lookup would itself create the entry and
        // make every file seem to exist.
        if (!append && files.count(path)) {
            opened.kind = OpenedFile::Kind::Exists;
            return opened;
        }
        FakeFile &file = files[path];
        opened.kind = OpenedFile::Kind::Opened;
        opened.size = (long long)file.text.size();
        // Without a line end find gives npos, and substr then takes the whole text as the first
        // line.
        opened.firstLine = file.text.substr(0, file.text.find('\n'));
        // An empty file counts as ended, so nothing needs to be closed off before the header. The
        // test for empty comes first because back() needs at least one character.
        opened.endsWithLineEnd = file.text.empty() || file.text.back() == '\n';
        opened.output = std::make_unique<FakeOutput>(file);
        return opened;
    }
    void writeError(std::string_view text) override { errors += text; }
    bool errorIsTerminal() override { return terminal; }
    bool outputIsTerminal() override { return outputTerminal; }
    // A fixed text with the port's name in it, so that portThatDoesNotOpenMakesNoFile can compare
    // the whole error output.
    std::string portHint(const std::string &port) override { return "torma-ports; TORMA_TRACE=1 " + port + "\n"; }
    bool canPlot() override { return plotting; }
    // Draws nothing: it notes the path and keeps a copy of the input, which drawsTheRunAtTheEnd
    // looks at after the run.
    std::string plot(const std::string &path, const recorder::PlotInput &input) override
    {
        plots << QString::fromStdString(path);
        plotted = input;
        return {};
    }

private:
    // The steady clock begins at 1000 hours instead of zero, so a time point taken for a time
    // since the start would be far off.
    static inline const SteadyTime kSteadyStart = SteadyTime{} + 1000h;
    struct Arrival
    {
        milliseconds at;
        QList<std::int16_t> bytes;
    };
    FakeLine &m_line;
    std::deque<Arrival> m_arrivals;
};

// The high byte goes first: 47 becomes 0, 47 and 258 becomes 1, 2. Up to 65535 both halves fit a
// byte.
QList<std::int16_t> readingBytes(int hertz) { return {std::int16_t(hertz >> 8), std::int16_t(hertz & 0xff)}; }

// "0:000a 1000:0102": arrival ms and hex bytes.
void script(FakeEnvironment &environment, const QString &arrivals)
{
    // Empty parts are skipped, so the leading blank of the scripts built in loops does no harm and
    // an empty script brings no bytes. Every other item needs its colon, since parts[1] is taken
    // unchecked.
    for (const QString &item : arrivals.split(' ', Qt::SkipEmptyParts)) {
        const auto parts = item.split(':');
        QList<std::int16_t> bytes;
        // Where char is signed, ff would come out as -1 without the cast to unsigned char; with it
        // the byte arrives as 255.
        for (char b : QByteArray::fromHex(parts[1].toLatin1()))
            bytes << std::int16_t(static_cast<unsigned char>(b));
        environment.arrive(milliseconds(parts[0].toInt()), bytes);
    }
}

// Runs a whole recording, from the command line to the summary, and returns its exit status. The
// arguments go in without a program name in front.
int run(FakeLine &line, FakeEnvironment &environment, const QStringList &arguments)
{
    std::vector<std::string> args;
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    return recorder::runProgram(args, line, environment);
}

// The rows of a recording (the header left out), split into their fields.
QList<QStringList> rowsOf(const std::string &csv, QChar separator = ',')
{
    // The split drops the empty piece after the last line end, and the loop starts behind the
    // header. A text with no lines or with just the header gives no rows.
    QList<QStringList> rows;
    const QStringList lines = QString::fromStdString(csv).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows << lines[i].split(separator);
    return rows;
}

// A row too short for the index counts as 0, as does a field that is no number, so a malformed row
// shows up as a wrong value and not as a crash.
QList<int> column(const QList<QStringList> &rows, int index)
{
    QList<int> values;
    for (const QStringList &row : rows)
        values << row.value(index).toInt();
    return values;
}

QList<int> elapsedMs(const QList<QStringList> &rows)
{
    QList<int> values;
    for (const QStringList &row : rows)
        values << qRound(row.value(1).toDouble() * 1000);
    return values;
}

} // namespace

// The tests that record follow one pattern: a FakeLine, a FakeEnvironment that refers to it and so
// is declared after it, the scripted arrivals, then run() and a look at the output, the errors and
// the line's log. The expected stamps follow from the fakes: a burst is readable 20 ms after it
// arrived and is stamped at the wake-up that finds it, so one at 1000 ms gets 1050 ms.
class TestRecorder : public QObject
{
    Q_OBJECT
private slots:
    void formatsTimesAndSeconds_data()
    {
        QTest::addColumn<qint64>("utcMs"); // since the epoch
        QTest::addColumn<int>("offsetMinutes");
        QTest::addColumn<QString>("iso");
        const qint64 start = duration_cast<milliseconds>(kWallStart.time_since_epoch()).count();
        QTest::newRow("Berlin in winter") << start << 60 << "2026-12-31T14:03:07.512+01:00";
        QTest::newRow("UTC") << start << 0 << "2026-12-31T13:03:07.512+00:00";
        // -210 minutes are -3 hours and -30 minutes; the sign has to appear once, in front, and
        // not again at the minutes. 13:03 UTC becomes 09:33.
        QTest::newRow("behind UTC by half hours (St. John's)") << start << -210 << "2026-12-31T09:33:07.512-03:30";
        QTest::newRow("ahead by 5:45 (Kathmandu)") << start << 345 << "2026-12-31T18:48:07.512+05:45";
        QTest::newRow("into the new year by the offset") << start + 11 * 3600'000 << 60 << "2027-01-01T01:03:07.512+01:00";
        QTest::newRow("a leap day") << qint64(1709164800000) << 0 << "2024-02-29T00:00:00.000+00:00";
        // 512 ms and 487 ms make 999 ms, the value at which rounding up would carry into the next
        // second.
        QTest::newRow("milliseconds cut, not rounded") << start + 487 << 0 << "2026-12-31T13:03:07.999+00:00";
    }
    void formatsTimesAndSeconds()
    {
        QFETCH(qint64, utcMs);
        QFETCH(int, offsetMinutes);
        QFETCH(QString, iso);
        // The extra 900 microseconds go onto every row, so a formatter that rounds would be one
        // millisecond out in all of them.
        const auto at = system_clock::time_point(milliseconds(utcMs)) + 900us;
        QCOMPARE(QString::fromStdString(recorder::isoTime(at, minutes(offsetMinutes))), iso);
    }

    void formatsSeconds_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("point");
        QTest::addColumn<QString>("comma");
        QTest::newRow("zero") << qint64(0) << "0.000" << "0,000";
        // The milliseconds need their leading zeros: without them 5 ms would read as half a
        // second.
        QTest::newRow("five milliseconds") << qint64(5) << "0.005" << "0,005";
        QTest::newRow("a second and a bit") << qint64(1234) << "1.234" << "1,234";
        QTest::newRow("an hour") << qint64(3600'000) << "3600.000" << "3600,000";
    }
    void formatsSeconds()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, point);
        QFETCH(QString, comma);
        QCOMPARE(QString::fromStdString(recorder::secondsText(ms, '.')), point);
        QCOMPARE(QString::fromStdString(recorder::secondsText(ms, ',')), comma);
    }

    // The locale's decimal mark decides, without the system's locales.
    void followsTheLocalesDecimalMark_data()
    {
        QTest::addColumn<QString>("decimalPoint");
        QTest::addColumn<QString>("separator"); // empty: none given
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("row");
        // The reading arrives at 200 ms, is over at 220 ms and is taken at 250 ms, so the clock
        // shows 07.512 + 0.250 = 07.762. The speed is 47 * 60 = 2820.
        QTest::newRow("comma (de_DE)") << "," << "" << "time;elapsed_s;frequency_hz;speed_rpm"
                                       << "2026-12-31T14:03:07.762+01:00;0,250;47;2820";
        QTest::newRow("point (C, en_US)") << "." << "" << "time,elapsed_s,frequency_hz,speed_rpm"
                                          << "2026-12-31T14:03:07.762+01:00,0.250,47,2820";
        // The mark is two bytes long in UTF-8, so it is also a case of a decimal point that is not
        // a single char. Such a mark gives the point and the comma separator.
        QTest::newRow("momayyez (fa_IR) is no comma") << "\xd9\xab" << "" << "time,elapsed_s,frequency_hz,speed_rpm"
                                                      << "2026-12-31T14:03:07.762+01:00,0.250,47,2820";
        // The separator given decides the decimal mark as well: a comma between the fields forces
        // a point inside the numbers, whatever the locale, or 0,250 would split into two fields.
        QTest::newRow("--separator , under a comma locale") << "," << "," << "time,elapsed_s,frequency_hz,speed_rpm"
                                                            << "2026-12-31T14:03:07.762+01:00,0.250,47,2820";
        QTest::newRow("--separator ; under a point locale") << "." << ";" << "time;elapsed_s;frequency_hz;speed_rpm"
                                                            << "2026-12-31T14:03:07.762+01:00;0,250;47;2820";
    }
    void followsTheLocalesDecimalMark()
    {
        QFETCH(QString, decimalPoint);
        QFETCH(QString, separator);
        QFETCH(QString, header);
        QFETCH(QString, row);
        FakeLine line;
        FakeEnvironment environment(line);
        environment.decimal = decimalPoint.toStdString();
        environment.arrive(200ms, readingBytes(47));
        QStringList arguments{"--count", "1"};
        if (!separator.isEmpty())
            arguments << "--separator" << separator;
        QCOMPARE(run(line, environment, arguments), 0);
        // The whole output is compared, so nothing besides the header and the one row may reach
        // standard output.
        QCOMPARE(QString::fromStdString(environment.standard.text), header + "\n" + row + "\n");
    }

    // One row a reading, once: at 10 a second, with a silent counter, with a stray byte, with two
    // readings in one poll; each stamped within 150 ms of its bytes' arrival.
    void makesOneRowPerReading_data()
    {
        QTest::addColumn<QString>("arrivals");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<int>>("hertz");
        QTest::addColumn<QList<int>>("arrivedMs");
        // Includes both ends of the range: ffff is 65535 and 0000 is a true reading of 0 that gets
        // its row like any other. The 6.5 s leave time for the last burst to be taken.
        QTest::newRow("six readings a second apart")
            << "1000:000a 2000:002f 3000:0100 4000:0fa0 5000:ffff 6000:0000" << QStringList{"--duration", "6.5"}
            << QList<int>{10, 47, 256, 4000, 65535, 0} << QList<int>{1000, 2000, 3000, 4000, 5000, 6000};
        QString tenASecond;
        QList<int> tenHertz, tenMs;
        for (int i = 0; i < 30; ++i) {
            // The value is written as four hex digits padded with zeros, which makes two bytes.
            // The last round, i = 29, gives " 3000:001e", a reading of 30 at 3000 ms.
            tenASecond += QString(" %1:%2").arg(100 + 100 * i).arg(i + 1, 4, 16, QChar('0'));
            tenHertz << i + 1;
            tenMs << 100 + 100 * i;
        }
        QTest::newRow("ten a second") << tenASecond << QStringList{"--count", "30"} << tenHertz << tenMs;
        QTest::newRow("silent counter: nothing doubled") << "300:000a" << QStringList{"--duration", "4"}
                                                         << QList<int>{10} << QList<int>{300};
        // The lone 07 is dropped in its own poll. Kept for the next one, it would pair with the 00
        // of 000a and shift every reading after it.
        QTest::newRow("a stray byte alone is no reading") << "300:07 1300:000a 2300:07 3300:002f"
                                                          << QStringList{"--duration", "4"} << QList<int>{10, 47}
                                                          << QList<int>{1300, 3300};
        // Both bursts are over by 350 ms and share that stamp, 50 ms and 35 ms after their
        // arrivals.
        QTest::newRow("two readings over in one poll")
            << "300:000a 315:002f" << QStringList{"--duration", "1"} << QList<int>{10, 47} << QList<int>{300, 315};
        // The poll finds three bytes, 07 00 0a, and gives up the reading among them too. The next
        // poll starts afresh with 002f.
        QTest::newRow("a stray byte beside a reading in one poll pairs nothing")
            << "300:07 310:000a 1300:002f" << QStringList{"--duration", "2"} << QList<int>{47} << QList<int>{1300};
        // All three bursts are over by 350 ms, so one poll holds three readings; the count of 2
        // has to cut it short and leave the third without a row.
        QTest::newRow("--count ends within a poll") << "300:000a 310:002f 320:0100" << QStringList{"--count", "2"}
                                                    << QList<int>{10, 47} << QList<int>{300, 310};
    }
    void makesOneRowPerReading()
    {
        QFETCH(QString, arrivals);
        QFETCH(QStringList, arguments);
        QFETCH(QList<int>, hertz);
        QFETCH(QList<int>, arrivedMs);
        FakeLine line;
        FakeEnvironment environment(line);
        script(environment, arrivals);
        QCOMPARE(run(line, environment, arguments), 0);
        const auto rows = rowsOf(environment.standard.text);
        QCOMPARE(column(rows, 2), hertz);
        QList<int> speeds;
        // The largest case, 65535 Hz, gives 3932100, which needs more than 16 bits.
        for (int f : hertz)
            speeds << 60 * f;
        QCOMPARE(column(rows, 3), speeds);
        const QList<int> stamped = elapsedMs(rows);
        // The comparison of the frequencies above has already fixed the number of rows, so
        // arrivedMs has an entry for each one.
        for (qsizetype i = 0; i < stamped.size(); ++i) {
            // The lower bound rules out a row stamped before its bytes came, the upper one a row
            // made too late.
            QVERIFY2(stamped[i] >= arrivedMs[i] && stamped[i] - arrivedMs[i] <= 150,
                     qPrintable(QString("row %1 at %2 ms, its bytes at %3 ms").arg(i).arg(stamped[i]).arg(arrivedMs[i])));
            // The time column is the wall clock at the same moment.
            const auto wall = kWallStart + milliseconds(stamped[i]);
            QCOMPARE(rows[i][0], QString::fromStdString(recorder::isoTime(wall, 3600s)));
        }
        QCOMPARE(line.log.count("CLOSECOM"), 1);
    }

    void pairsOnlyWholePolls_data()
    {
        QTest::addColumn<QList<int>>("bytes");
        QTest::addColumn<QList<int>>("hertz");
        QTest::addColumn<int>("dropped");
        QTest::newRow("nothing") << QList<int>{} << QList<int>{} << 0;
        // 1 * 256 + 2 = 258; the other order would give 513.
        QTest::newRow("one reading, high byte first") << QList<int>{1, 2} << QList<int>{258} << 0;
        QTest::newRow("the largest") << QList<int>{255, 255} << QList<int>{65535} << 0;
        QTest::newRow("two readings") << QList<int>{0, 10, 0, 47} << QList<int>{10, 47} << 0;
        QTest::newRow("a stray byte") << QList<int>{7} << QList<int>{} << 1;
        // The bytes could be 7, 0 with a stray 10 or a stray 7 with 0, 10. Either choice might
        // invent a reading, so all three are dropped.
        QTest::newRow("three bytes: which is stray cannot be told") << QList<int>{7, 0, 10} << QList<int>{} << 3;
        // An even number of values is not enough: 256 does not fit a byte, and its partner goes
        // with it.
        QTest::newRow("a value that is no byte") << QList<int>{256, 1} << QList<int>{} << 2;
    }
    void pairsOnlyWholePolls()
    {
        QFETCH(QList<int>, bytes);
        QFETCH(QList<int>, hertz);
        QFETCH(int, dropped);
        const auto pairing = recorder::pairPoll(std::vector<int>(bytes.begin(), bytes.end()));
        QCOMPARE(QList<int>(pairing.readings.begin(), pairing.readings.end()), hertz);
        QCOMPARE(int(pairing.dropped), dropped);
    }

    // A signal, --duration and --count end it the same way: the port opened as the window opens
    // it, closed once, whole rows, the summary, status 0.
    void endsTheSameWayEveryWay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("stopAtMs"); // 0: no signal
        QTest::addColumn<int>("rows");
        // Readings at 1000 ms and 2000 ms are taken by 2050 ms; the stop comes before the third
        // arrives at 3000 ms.
        QTest::newRow("a signal") << QStringList{} << 2100 << 2;
        QTest::newRow("--duration") << QStringList{"--duration", "2.1"} << 0 << 2;
        QTest::newRow("--count") << QStringList{"--count", "2"} << 0 << 2;
        QTest::newRow("a signal before --duration") << QStringList{"--duration", "60"} << 1100 << 1;
        // The burst is over at 1020 ms, and the wake-up at 1050 ms finds the bytes and the stop
        // together. The bytes have to be read before the recording ends, or the last reading would
        // be lost.
        QTest::newRow("a signal just after a burst: its row still made") << QStringList{} << 1025 << 1;
    }
    void endsTheSameWayEveryWay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, stopAtMs);
        QFETCH(int, rows);
        FakeLine line;
        FakeEnvironment environment(line);
        script(environment, "1000:000a 2000:002f 3000:0100");
        if (stopAtMs)
            environment.stopAt = milliseconds(stopAtMs);
        // The port comes after the options, so this also covers an argument that stands behind an
        // option's value.
        QCOMPARE(run(line, environment, arguments << "COM3"), 0);
        // The order is checked as well: the port is opened first, then RTS and DTR are raised.
        QCOMPARE(line.log.mid(0, 3), QStringList({"OPENCOM COM3:9600,N,8,1", "RTS 1", "DTR 1"}));
        QCOMPARE(line.log.count("CLOSECOM"), 1);
        QCOMPARE(line.log.last(), "CLOSECOM");
        QVERIFY(environment.standard.text.ends_with('\n'));
        QCOMPARE(rowsOf(environment.standard.text).size(), rows);
        const QString summary = QString::fromStdString(environment.errors);
        // The text stops at "Messwert", which matches the singular for one row and the plural for
        // two.
        QVERIFY2(summary.startsWith(QString("COM3: %1 Messwert").arg(rows)), qPrintable(summary));
        QVERIFY2(summary.contains("erster 2026-12-31T14:03:08.5"), qPrintable(summary));
        QVERIFY2(summary.contains("Frequenz: min 10 Hz"), qPrintable(summary));
    }

    void summarisesTheRun_data()
    {
        QTest::addColumn<QString>("arrivals");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("summary");
        // The sum is 69848, and divided by 6 that is 11641.33, shown with one decimal. The first
        // reading is taken at 1050 ms and the last at 6050 ms, hence 08.562 and 13.562.
        QTest::newRow("six readings") << "1000:000a 2000:002f 3000:0100 4000:0fa0 5000:ffff 6000:0000" << "."
                                      << "COM1: 6 Messwerte in 6.5 s\n"
                                         "erster 2026-12-31T14:03:08.562+01:00, letzter 2026-12-31T14:03:13.562+01:00\n"
                                         "Frequenz: min 0 Hz, Mittel 11641.3 Hz, max 65535 Hz\n";
        // The decimal mark reaches the duration and the mean, (10 + 11) / 2 = 10,5, but not the
        // milliseconds of the times.
        QTest::newRow("decimal comma") << "1000:000a 2000:000b" << ","
                                       << "COM1: 2 Messwerte in 6,5 s\n"
                                          "erster 2026-12-31T14:03:08.562+01:00, letzter 2026-12-31T14:03:09.562+01:00\n"
                                          "Frequenz: min 10 Hz, Mittel 10,5 Hz, max 11 Hz\n";
        QTest::newRow("no readings") << "" << "." << "COM1: keine Messwerte in 6.5 s\n";
        // With one reading the first and last times are the same, the noun is singular, and the
        // byte dropped at 2000 ms gets a line of its own.
        QTest::newRow("a stray byte") << "1000:000a 2000:07" << "."
                                      << "COM1: 1 Messwert in 6.5 s\n"
                                         "erster 2026-12-31T14:03:08.562+01:00, letzter 2026-12-31T14:03:08.562+01:00\n"
                                         "Frequenz: min 10 Hz, Mittel 10.0 Hz, max 10 Hz\n"
                                         "1 einzelnes Byte verworfen (kein ganzer Messwert)\n";
    }
    void summarisesTheRun()
    {
        QFETCH(QString, arrivals);
        QFETCH(QString, decimal);
        QFETCH(QString, summary);
        FakeLine line;
        FakeEnvironment environment(line);
        environment.decimal = decimal.toStdString();
        script(environment, arrivals);
        QCOMPARE(run(line, environment, {"--duration", "6.5"}), 0);
        // Compared whole: terminal is false here, so no status line mixes with the summary.
        QCOMPARE(QString::fromStdString(environment.errors), summary);
    }

    // A poll that comes more than 100 ms after the one before starts a new group in TORMA, which
    // may drop a reading: the summary says so.
    void saysWhenPollsCameLate()
    {
        FakeLine line;
        FakeEnvironment environment(line);
        // Every wait now ends 80 ms past its deadline, which spreads the polls without any real
        // delay.
        environment.oversleep = 80ms;
        QCOMPARE(run(line, environment, {"--duration", "1"}), 0);
        QVERIFY2(QString::fromStdString(environment.errors).contains("Abfragen mehr als 100 ms nach der vorigen"),
                 qPrintable(QString::fromStdString(environment.errors)));
    }

    // Each run with these files there before; what the run leaves and its status.
    void neverOverwritesAFile_data()
    {
        // "-" and the empty string are different cases: no file at all against a file with nothing
        // in it.
        QTest::addColumn<QString>("before"); // "-": no such file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after"); // "-": no such file
        QTest::addColumn<bool>("portOpened");
        const QString header = "time,elapsed_s,frequency_hz,speed_rpm\n";
        // The reading of 10 Hz at 300 ms is over at 320 ms and taken at 350 ms: 07.512 + 0.350 =
        // 07.862, and 10 * 60 = 600.
        const QString row = "2026-12-31T14:03:07.862+01:00,0.350,10,600\n";
        const QString germanHeader = "time;elapsed_s;frequency_hz;speed_rpm\n";
        const QString germanRow = "2026-12-31T14:03:07.862+01:00;0,350;10;600\n";
        QTest::newRow("a new file") << "-" << QStringList{"-o", "run.csv"} << 0 << header + row << true;
        QTest::newRow("an existing file is refused, untouched, the port not opened")
            << "old\n" << QStringList{"--output", "run.csv"} << 2 << "old\n" << false;
        QTest::newRow("an empty existing file is refused too") << "" << QStringList{"--output", "run.csv"} << 2 << ""
                                                               << false;
        // The old and the new row are equal because both start from the same fake clock.
        QTest::newRow("--append: rows after the old ones, no second header")
            << header + row << QStringList{"--output", "run.csv", "--append"} << 0 << header + row + row << true;
        QTest::newRow("--append to an empty file: the header first")
            << "" << QStringList{"--output", "run.csv", "--append"} << 0 << header + row << true;
        QTest::newRow("--append to a file that is not there: made")
            << "-" << QStringList{"--output", "run.csv", "--append"} << 0 << header + row << true;
        // The broken line gets its line end first; otherwise the new row would be glued to it and
        // both would be unreadable.
        QTest::newRow("--append after a line cut short: on a line of its own")
            << header + "2026-12-31T14:0" << QStringList{"--output", "run.csv", "--append"} << 0
            << header + "2026-12-31T14:0\n" + row << true;
        // The environment's decimal mark is a point here, which would give commas between the
        // fields. The header in the file overrules it, so one file does not mix two styles.
        QTest::newRow("--append keeps the separator of the rows before")
            << germanHeader + germanRow << QStringList{"--output", "run.csv", "--append"} << 0
            << germanHeader + germanRow + germanRow << true;
        // Unlike the refusal of an existing file, this one comes after the port was opened,
        // because the file is opened and its header read only then. The port still has to be
        // closed again.
        QTest::newRow("--append refuses another --separator than the file's")
            << germanHeader << QStringList{"--output", "run.csv", "--append", "--separator", ","} << 2 << germanHeader
            << true;
    }
    void neverOverwritesAFile()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, after);
        QFETCH(bool, portOpened);
        FakeLine line;
        FakeEnvironment environment(line);
        // Assigned just for a file that is meant to exist, since the lookup alone would create it.
        if (before != "-")
            environment.files["run.csv"].text = before.toStdString();
        environment.arrive(300ms, readingBytes(10));
        QCOMPARE(run(line, environment, arguments << "--count" << "1"), status);
        if (after == "-")
            QVERIFY(!environment.files.count("run.csv"));
        else
            QCOMPARE(QString::fromStdString(environment.files["run.csv"].text), after);
        QCOMPARE(line.log.count("OPENCOM COM1:9600,N,8,1"), portOpened ? 1 : 0);
        QCOMPARE(line.log.count("CLOSECOM"), portOpened ? 1 : 0);
        QVERIFY(environment.standard.text.empty());
        // A good run must have synced its file at least once; a refused one must name the file in
        // its message.
        if (status == 0)
            QVERIFY(environment.files["run.csv"].syncs >= 1);
        else
            QVERIFY2(QString::fromStdString(environment.errors).contains("run.csv"), environment.errors.c_str());
    }

    void portThatDoesNotOpenMakesNoFile()
    {
        FakeLine line;
        // The first attempt to open returns 0, which the recorder takes as a port that is not
        // available.
        line.openResults = {0};
        FakeEnvironment environment(line);
        QCOMPARE(run(line, environment, {"COM3", "--output", "run.csv"}), 1);
        // After the failed open the line is left alone: no RTS, no DTR and no CLOSECOM for a port
        // that was not opened.
        QCOMPARE(line.log, QStringList{"OPENCOM COM3:9600,N,8,1"});
        QVERIFY(environment.files.empty());
        QCOMPARE(QString::fromStdString(environment.errors),
                 "frequenz-record: COM3 nicht verfügbar.\ntorma-ports; TORMA_TRACE=1 COM3\n");
    }

    // A write that fails ends the recording: a message naming where, status 1, the port closed;
    // a pipe whose reader left ends it quietly, status 0.
    void endsOnAWriteFailure_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<int>("room");
        QTest::addColumn<bool>("readerGone");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // empty: none
        QTest::addColumn<int>("rows");
        QTest::newRow("a full disk at the header") << true << 0 << false << 1
                                                   << "frequenz-record: Schreiben in run.csv fehlgeschlagen: No space left on device\n" << 0;
        // The header takes 38 bytes and the first row 43, together 81, so they fit into 82. The
        // second row needs 44 more and is refused, which leaves one row.
        QTest::newRow("a full disk after a row") << true << 82 << false << 1
                                                 << "frequenz-record: Schreiben in run.csv fehlgeschlagen: No space left on device\n" << 1;
        QTest::newRow("standard output full") << false << 82 << false << 1
                                              << "frequenz-record: Schreiben in die Standardausgabe fehlgeschlagen: No space left on device\n" << 1;
        QTest::newRow("the pipe's reader gone") << false << 82 << true << 0 << "" << 1;
    }
    void endsOnAWriteFailure()
    {
        QFETCH(bool, toFile);
        QFETCH(int, room);
        QFETCH(bool, readerGone);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, rows);
        FakeLine line;
        FakeEnvironment environment(line);
        // For a file, the lookup creates the entry, so run.csv exists before the run with its room
        // already set. That is why --append is among the arguments below: without it the recording
        // would be refused.
        FakeFile &file = toFile ? environment.files["run.csv"] : environment.standard;
        file.room = std::size_t(room);
        file.readerGoneAfterRoom = readerGone;
        script(environment, "300:000a 1300:002f 2300:0100");
        QStringList arguments{"--duration", "60"};
        if (toFile)
            arguments << "--output" << "run.csv" << "--append";
        QCOMPARE(run(line, environment, arguments), status);
        QCOMPARE(line.log.count("CLOSECOM"), 1);
        // The duration is 60 s, so an end before 3 s shows that the failed write stopped the
        // recording and not the clock.
        QVERIFY(environment.elapsed < 3s);
        QCOMPARE(rowsOf(file.text).size(), rows);
        // The file may be empty or end with a whole line, but it must not hold part of a row.
        QVERIFY(file.text.empty() || file.text.back() == '\n');
        const QString errors = QString::fromStdString(environment.errors);
        // The summary may follow either way. For a reader that left, no text with the program's
        // name as its prefix may appear.
        QVERIFY2(message.isEmpty() ? !errors.contains("frequenz-record:") : errors.startsWith(message), qPrintable(errors));
    }

    // The status line, on a terminal only, at moments of a run: one reading at 1 s, then 13 s of
    // silence, then one a second from 14 s on.
    void showsAStatusLine_data()
    {
        QTest::addColumn<int>("atMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("before the first reading") << 500 << "COM1  noch kein Messwert  0 Messwerte  0:00:00";
        // The reading taken at 1050 ms is 1.45 s old and still shown.
        QTest::newRow("a reading") << 2500 << "COM1  47 Hz  2820 U / min  1 Messwert  0:00:02";
        // 6100 - 1050 = 5050 ms of silence, and now the line tells the silence in place of the old
        // value. Seconds are cut, so 12450 ms in the next row are 12.
        QTest::newRow("5 s silent") << 6100 << "COM1  seit 5 s kein Messwert  1 Messwert  0:00:06";
        QTest::newRow("12 s silent") << 13500 << "COM1  seit 12 s kein Messwert  1 Messwert  0:00:13";
        // The pause runs from 1050 ms to 14050 ms, 13 s. The readings so far are those at 1, 14
        // and 15 s.
        QTest::newRow("back") << 15500 << "COM1  47 Hz  2820 U / min  3 Messwerte  0:00:15  (wieder da nach 13 s Pause)";
        // The note about the pause came up at 14050 ms and is gone after 5 s. Seven readings: one
        // at 1 s and six from 14 s to 19 s.
        QTest::newRow("back for 5 s, then as ever") << 19500 << "COM1  47 Hz  2820 U / min  7 Messwerte  0:00:19";
    }
    void showsAStatusLine()
    {
        QFETCH(int, atMs);
        QFETCH(QString, line);
        FakeLine serial;
        FakeEnvironment environment(serial);
        environment.terminal = true;
        script(environment, "1000:002f 14000:002f 15000:002f 16000:002f 17000:002f 18000:002f 19000:002f 20000:002f");
        environment.stopAt = milliseconds(atMs);
        QCOMPARE(run(serial, environment, {}), 0);
        // Each rewrite begins with a carriage return; the last before the end is the one shown,
        // and the end clears it before the summary.
        const QString errors = QString::fromStdString(environment.errors);
        // The summary starts with "COM1: ", with a colon, while the status line has two blanks
        // after the port. Cutting there leaves the status line's writes alone.
        const QStringList writes = errors.left(errors.indexOf("COM1: ")).split('\r', Qt::SkipEmptyParts);
        // The index size() - 2 below needs two writes: the line shown and the blanks that clear
        // it.
        QVERIFY2(writes.size() >= 2, qPrintable(errors));
        QCOMPARE(writes.last().trimmed(), QString());
        QCOMPARE(writes[writes.size() - 2].trimmed(), line);
    }

    // Rows on the status line's terminal: the line is cleared before each, and shown again after.
    void keepsRowsApartFromTheStatusLine()
    {
        FakeLine line;
        FakeEnvironment environment(line);
        environment.terminal = environment.outputTerminal = true;
        script(environment, "1000:002f 2000:002f");
        QCOMPARE(run(line, environment, {"--duration", "3"}), 0);
        const QString errors = QString::fromStdString(environment.errors);
        const QString clear = "\r" + QString(46, ' ') + "\r"; // over "COM1  noch kein Messwert  0 Messwerte  0:00:00"
        // The row itself goes to standard output, so in the error text the clearing and the next
        // status line stand side by side. The 46 blanks match the length of the line they cover.
        QVERIFY2(errors.contains(clear + "\rCOM1  47 Hz  2820 U / min  1 Messwert  0:00:01"), qPrintable(errors));
        QCOMPARE(rowsOf(environment.standard.text).size(), 2);
    }

    void showsNoStatusLineUnlessOnATerminal_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("not a terminal") << false << QStringList{};
        QTest::newRow("--quiet on a terminal") << true << QStringList{"--quiet"};
    }
    void showsNoStatusLineUnlessOnATerminal()
    {
        QFETCH(bool, terminal);
        QFETCH(QStringList, arguments);
        FakeLine line;
        FakeEnvironment environment(line);
        environment.terminal = terminal;
        script(environment, "1000:002f");
        QCOMPARE(run(line, environment, arguments << "--duration" << "3"), 0);
        // The summary has to be the very first text, so neither a status line nor the blanks that
        // clear one may come before it.
        QVERIFY2(QString::fromStdString(environment.errors).startsWith("COM1: 1 Messwert in 3.0 s\n"),
                 environment.errors.c_str());
    }

    void readsTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // empty: good
        QTest::addColumn<int>("port");
        QTest::newRow("nothing: COM1") << QStringList{} << "" << 1;
        QTest::newRow("COM9") << QStringList{"COM9"} << "" << 9;
        QTest::newRow("com12 in lower case") << QStringList{"com12"} << "" << 12;
        QTest::newRow("COM255, TORMA's last") << QStringList{"COM255"} << "" << 255;
        // When the command line is bad the port keeps its default of 1, which is what the last
        // column holds in the rows with an error.
        QTest::newRow("COM256") << QStringList{"COM256"} << "COM256 ist keine Schnittstelle (COM1 bis COM255)" << 1;
        QTest::newRow("COM0") << QStringList{"COM0"} << "COM0 ist keine Schnittstelle (COM1 bis COM255)" << 1;
        // A leading zero is refused, so each port has one spelling apart from upper and lower
        // case.
        QTest::newRow("COM01") << QStringList{"COM01"} << "COM01 ist keine Schnittstelle (COM1 bis COM255)" << 1;
        QTest::newRow("two ports") << QStringList{"COM1", "COM2"} << "nur eine Schnittstelle, nicht auch COM2" << 1;
        QTest::newRow("--duration=0.5") << QStringList{"--duration=0.5"} << "" << 1;
        QTest::newRow("--duration 0") << QStringList{"--duration", "0"}
                                      << "--duration braucht Sekunden, mehr als 0 (etwa 60 oder 0.5)" << 1;
        QTest::newRow("--duration abc") << QStringList{"--duration", "abc"}
                                        << "--duration braucht Sekunden, mehr als 0 (etwa 60 oder 0.5)" << 1;
        QTest::newRow("--count 0") << QStringList{"--count", "0"} << "--count braucht eine Anzahl, 1 oder mehr" << 1;
        // A missing value gets the same message as a bad one.
        QTest::newRow("--count without a value") << QStringList{"--count"} << "--count braucht eine Anzahl, 1 oder mehr" << 1;
        QTest::newRow("--separator tab") << QStringList{"--separator", "\t"} << "--separator ist ';' oder ','" << 1;
        QTest::newRow("--append without --output") << QStringList{"--append"} << "--append braucht --output DATEI" << 1;
        QTest::newRow("an unknown option") << QStringList{"--frobnicate"} << "unbekannte Option --frobnicate" << 1;
        QTest::newRow("--quiet=yes") << QStringList{"--quiet=yes"} << "--quiet nimmt keinen Wert" << 1;
    }
    void readsTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(int, port);
        std::vector<std::string> args;
        for (const QString &a : arguments)
            args.push_back(a.toStdString());
        const auto parsed = recorder::parseOptions(args);
        QCOMPARE(QString::fromStdString(parsed.error), error);
        QCOMPARE(parsed.options.port, port);
    }

    void durationsInSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ms");
        QTest::newRow("whole") << "90" << 90'000;
        QTest::newRow("half a second") << "0.5" << 500;
        QTest::newRow("a decimal comma") << "1,25" << 1250;
        // Also without a digit before the point; one millisecond is the smallest step that is
        // still more than 0.
        QTest::newRow("a millisecond") << ".001" << 1;
    }
    void durationsInSeconds()
    {
        QFETCH(QString, text);
        QFETCH(int, ms);
        const auto parsed = recorder::parseOptions({"--duration", text.toStdString()});
        // Has to come before the next line: duration is an optional, and on an error the test
        // returns here without reading it.
        QVERIFY2(parsed.error.empty(), parsed.error.c_str());
        QCOMPARE(int(parsed.options.duration->count()), ms);
    }

    void refusesABadCommandLineBeforeThePort()
    {
        FakeLine line;
        FakeEnvironment environment(line);
        // Status 2 is for a command line that cannot be used, against 1 for a port that does not
        // open or a write that fails.
        QCOMPARE(run(line, environment, {"--count", "x"}), 2);
        QVERIFY(line.log.isEmpty());
        // The message of parseOptions, with the program's name in front and the pointer to --help
        // behind it.
        QCOMPARE(QString::fromStdString(environment.errors),
                 "frequenz-record: --count braucht eine Anzahl, 1 oder mehr (frequenz-record --help)\n");
    }

    // The chart's series stays bounded however long the run, and keeps every peak and dip.
    void keepsTheChartsSeriesBounded_data()
    {
        QTest::addColumn<int>("readings");
        QTest::addColumn<int>("points");
        QTest::newRow("a minute at 10 a second: every reading") << 600 << 600;
        QTest::newRow("just full") << 2048 << 2048;
        // The expected 2250 points fit 1125 buckets of 32 readings (36000 / 32) with two points
        // each. The limit is on the buckets, so there may be more points than kCapacity.
        QTest::newRow("an hour at 10 a second") << 36000 << 2 * 1125;
    }
    void keepsTheChartsSeriesBounded()
    {
        QFETCH(int, readings);
        QFETCH(int, points);
        recorder::PlotSeries series;
        // The peak and the dip last one reading each, among values from 1000 to 1006. A series
        // that averaged or skipped readings would lose them; with 36000 readings they sit at 12000
        // and 18000.
        for (int i = 0; i < readings; ++i)
            series.add(100LL * i, i == readings / 3 ? 65535 : i == readings / 2 ? 0 : 1000 + i % 7);
        const auto drawn = series.points();
        QCOMPARE(int(drawn.size()), points);
        QVERIFY(series.buckets() <= recorder::PlotSeries::kCapacity);
        // Both start outside the range of a reading, so the first point replaces them and an empty
        // series would fail the comparisons below.
        long lowest = 70000, highest = -1;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            lowest = std::min(lowest, drawn[i].hertz);
            highest = std::max(highest, drawn[i].hertz);
            // Equal times are allowed, but the order must not run backwards, also between the two
            // points of one bucket.
            if (i > 0)
                QVERIFY(drawn[i].elapsedMs >= drawn[i - 1].elapsedMs);
        }
        QCOMPARE(highest, 65535L);
        QCOMPARE(lowest, 0L);
    }

    void drawsTheRunAtTheEnd_data()
    {
        QTest::addColumn<bool>("canPlot");
        QTest::addColumn<int>("stopAtMs");
        QTest::newRow("after --duration") << true << 0;
        // The stop comes before the 3 s are over, yet after the second reading is taken at 2050
        // ms, so all rows expect the same two points.
        QTest::newRow("after a signal") << true << 2500;
        QTest::newRow("not in this build: said, and recorded all the same") << false << 0;
    }
    void drawsTheRunAtTheEnd()
    {
        QFETCH(bool, canPlot);
        QFETCH(int, stopAtMs);
        FakeLine line;
        FakeEnvironment environment(line);
        environment.plotting = canPlot;
        if (stopAtMs)
            environment.stopAt = milliseconds(stopAtMs);
        script(environment, "1000:000a 2000:002f");
        QCOMPARE(run(line, environment, {"--plot", "run.png", "--duration", "3"}), 0);
        QCOMPARE(rowsOf(environment.standard.text).size(), 2);
        const QString errors = QString::fromStdString(environment.errors);
        if (!canPlot) {
            QVERIFY(environment.plots.isEmpty());
            // The message stands at the start of the errors, ahead of the summary, so it is told
            // before the recording and not at its end.
            QVERIFY2(errors.startsWith("frequenz-record: --plot gibt es in diesem Build nicht"), qPrintable(errors));
            return;
        }
        QCOMPARE(environment.plots, QStringList{"run.png"});
        // The title carries the start of the run in local time, an hour ahead of UTC, and not the
        // time of the first reading.
        QCOMPARE(QString::fromStdString(environment.plotted.title), "COM1, 2026-12-31 14:03:07");
        QCOMPARE(int(environment.plotted.points.size()), 2);
        QCOMPARE(environment.plotted.points[1].hertz, 47L);
    }

    void syncsAtLeastEveryTenSeconds()
    {
        FakeLine line;
        FakeEnvironment environment(line);
        QString arrivals;
        // One reading a second keeps rows coming. The duration of 30.5 s lies past the third sync,
        // so the last one, at the end, is a separate fourth.
        for (int s = 1; s <= 30; ++s)
            arrivals += QString(" %1:000a").arg(s * 1000);
        script(environment, arrivals);
        QCOMPARE(run(line, environment, {"--output", "run.csv", "--duration", "30.5"}), 0);
        // At 10 s, 20 s and 30 s without holding up the polls, and at the end to its finish.
        QCOMPARE(environment.files["run.csv"].syncs, 4);
        QCOMPARE(environment.files["run.csv"].waited, 1);
    }

    // A sync that hangs on a busy disk holds up neither the request nor the polls after it; the
    // end waits for it, and its failure is told.
    void syncsWithoutHoldingUpThePolls()
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int calls = 0;
        // Stands in for a sync on a slow disk: it reports that it was called, then blocks until
        // the test releases it. released and calls are shared between the threads and guarded by
        // the mutex.
        recorder::BackgroundSync sync([&] {
            std::unique_lock lock(mutex);
            ++calls;
            changed.notify_all();
            // Waiting gives the mutex back, so the test can look at calls while the sync hangs.
            // Once released is true, later calls pass straight through.
            changed.wait(lock, [&] { return released; });
            return calls == 1 ? 28 : 0; // ENOSPC the first time
        });
        // Returns while the sync is still to be done, so 0 here means that no failure is known
        // yet.
        QCOMPARE(sync.request(), 0);
        {
            std::unique_lock lock(mutex);
            // Makes sure that the first sync is really hanging before the second request. The
            // predicate also covers a sync that began before this wait, whose notification would
            // otherwise be missed.
            QVERIFY(changed.wait_for(lock, 10s, [&] { return calls == 1; }));
        }
        QCOMPARE(sync.request(), 0); // while the first still hangs
        {
            // The lock ends with this block. Held across finish() it would stop the callback from
            // waking, and both threads would wait for each other.
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        // The failure of the first sync must outlast the success of the later one, or a full disk
        // would go untold.
        QCOMPARE(sync.finish(), 28);
        // At least one more sync has to follow the first, because what was requested while it hung
        // might not be covered by it.
        QVERIFY(calls >= 2);
    }
};

// Starts the tests with a QCoreApplication and no GUI, so they need no display.
QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
