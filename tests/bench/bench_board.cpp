// Figures of the counter's firmware on the simulated chip: how fast the simulation runs, what it
// costs at real-time pace, how well a gate keeps to the wall clock over a minute, and up to which
// frequency a reading is exact. Not a test: scripts/bench-board.sh runs it.
#include "counterboard.h"
#include "countersim.h"

#include <QtCore>
#include <QtTest>

#include <cstdio>

namespace {

// Stays at zeros without readings when the board did not start; a report without the summary line
// leaves the three figures at zero.
struct Summary
{
    double simulatedMhzPerSecond = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    QList<int> readings;
};

// Runs the board for `seconds` simulated seconds and reads its closing --verbose summary.
Summary run(QStringList arguments, int seconds)
{
    Summary summary;
    CounterSim board("COUNTER_BOARD", "counter-board");
    if (!board.start(counterFirmware() << arguments << "--seconds" << QString::number(seconds) << "--verbose"))
        return summary;
    // Waits without a time limit, as the board ends by itself after its simulated seconds.
    // Standard error is read only then, so that it includes the closing summary.
    board.process().waitForFinished(-1);
    const QByteArray report = board.process().readAllStandardError();
    static const QRegularExpression line(
        "simulated in ([0-9.]+) s \\(([0-9.]+) simulated MHz a second\\), ([0-9.]+) s CPU");
    if (const auto match = line.match(QString::fromLocal8Bit(report)); match.hasMatch()) {
        summary.wallSeconds = match.captured(1).toDouble();
        summary.simulatedMhzPerSecond = match.captured(2).toDouble();
        summary.cpuSeconds = match.captured(3).toDouble();
    }
    const QList<Sent> sent = sentBytes(report);
    // Joins the bytes in pairs, high byte first, as the firmware sends them: 195 and 80 give 195 *
    // 256 + 80 = 50000. A last byte without its partner is dropped.
    for (qsizetype i = 0; i + 1 < sent.size(); i += 2)
        summary.readings << sent[i].byte * 256 + sent[i + 1].byte;
    return summary;
}

void simulationSpeed()
{
    std::printf("== simulation speed, unpaced (--no-pace), 20 simulated seconds\n");
    for (int hz : {0, 50, 50000, 65535, 1000000, 4000000}) {
        const Summary s = run({"--no-pace", "--hz", QString::number(hz)}, 20);
        // The chip runs at 16 MHz, so dividing by 16 gives the multiple of real time: 160
        // simulated MHz per second is 10 x.
        std::printf("  %8d Hz on D5: %9.1f simulated MHz per real second (%.0f x real time)\n", hz,
                    s.simulatedMhzPerSecond, s.simulatedMhzPerSecond / 16.0);
    }
}

void costAtRealTime()
{
    std::printf("== CPU at real-time pace, 10 s\n");
    for (int hz : {50, 50000}) {
        const Summary s = run({"--hz", QString::number(hz)}, 10);
        // The share is CPU time over wall time: 0.5 s in 10 s is 5 % of one core.
        std::printf("  %8d Hz on D5: %.3f s CPU in %.2f s (%.2f %% of one core)\n", hz, s.cpuSeconds, s.wallSeconds,
                    100.0 * s.cpuSeconds / s.wallSeconds);
    }
}

// Measures from the first reading to the last, so the board's start-up time does not count. It
// needs 61 readings, 122 bytes, for 60 spacings, and gives up when fewer arrive.
void gateAgainstWallClock()
{
    constexpr int kSpacings = 60;
    std::printf("== gate against the wall clock: %d readings a second apart, paced, 50 Hz on D5\n", kSpacings + 1);
    CounterSim board("COUNTER_BOARD", "counter-board");
    if (!board.start(counterFirmware() << "--hz" << "50")) {
        std::printf("  counter-board did not start\n");
        return;
    }
    const Received line = receive(board.link(), 2 * (kSpacings + 1), (kSpacings + 5) * 1000);
    if (line.bytes.size() < 2 * (kSpacings + 1)) {
        std::printf("  only %lld bytes came\n", static_cast<long long>(line.bytes.size()));
        return;
    }
    qint64 shortest = INT64_MAX, longest = 0;
    for (int i = 1; i <= kSpacings; ++i) {
        // Index 2 * i is the high byte of reading i. Comparing high byte with high byte keeps the
        // time for sending the low byte out of the spacing.
        const qint64 spacing = line.atUs[2 * i] - line.atUs[2 * (i - 1)];
        shortest = std::min(shortest, spacing);
        longest = std::max(longest, spacing);
    }
    const qint64 span = line.atUs[2 * kSpacings] - line.atUs[0];
    // In microseconds, positive when the gates run slow. Divided by the 60 seconds it is
    // microseconds per second, that is ppm: 600 over the whole span prints as +0.600 ms, +10.0 ppm
    // and +0.0010 %.
    const double error = double(span - qint64(kSpacings) * 1'000'000);
    std::printf("  %d spacings took %.6f s: %+.3f ms, %+.1f ppm (%+.4f %%)\n", kSpacings, double(span) / 1e6,
                error / 1000, error / kSpacings, error / kSpacings / 1e4);
    std::printf("  single spacings from %.3f to %.3f ms\n", double(shortest) / 1000, double(longest) / 1000);
}

void largestExactFrequency()
{
    std::printf("== readings at high frequencies (unpaced, 3 gates each)\n");
    int largestExact = -1;
    // The steps are closest around 65535, where the firmware caps a reading: 65536 Hz is sent as
    // 65535 and so is not exact. Keep the list ascending, because the last exact entry is reported
    // as the largest.
    for (int hz : {10000, 50000, 60000, 65000, 65534, 65535, 65536, 70000, 100000, 1000000, 4000000}) {
        const Summary s = run({"--no-pace", "--hz", QString::number(hz)}, 4);
        // A run that gave no readings must not pass as exact, which the loop alone would allow.
        bool exact = !s.readings.isEmpty();
        QStringList shown;
        for (int reading : s.readings) {
            exact = exact && reading == hz;
            shown << QString::number(reading);
        }
        if (exact)
            largestExact = hz;
        std::printf("  %8d Hz: %s%s\n", hz, qPrintable(shown.join(' ')), exact ? "  exact" : "");
    }
    std::printf("  largest frequency read exactly: %d Hz\n", largestExact);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A text here says what is missing; it is printed and the program ends before any measurement.
    if (const QString missing = counterBoardMissing(); !missing.isEmpty()) {
        std::printf("%s\n", qPrintable(missing));
        return 1;
    }
    simulationSpeed();
    costAtRealTime();
    largestExactFrequency();
    gateAgainstWallClock();
    return 0;
}
