/*
 * Carries a recording from the command line to its exit status. runProgram reads the arguments and
 * hands them to a Recording, which opens the serial line, then the output, and enters its loop:
 * poll the line, pair the bytes into readings, write them as rows, refresh the status line, sleep.
 * Failed writes and a vanished reader are kept as flags, which the loop checks, so that once the
 * output is open every ending takes the same way: port closed, output synced unless it failed,
 * summary, chart. Clock, files and console are reached through Environment, the port through
 * SerialLine.
 */
#include "recording.h"

#include "csv.h"
#include "environment.h"
#include "pairing.h"
#include "plotseries.h"
#include "serialline.h"
#include "summary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recorder {

namespace {

using namespace std::chrono;

constexpr const char *kProgram = "frequenz-record: ";
// READBYTE never waits, so a poll ends when the line has nothing more; a library that never
// said -1 would still not hold the loop.
constexpr std::size_t kMostBytesInAPoll = 1 << 17;

long long msBetween(Environment::SteadyTime from, Environment::SteadyTime to)
{
    return duration_cast<milliseconds>(to - from).count();
}

// The status line on a terminal, rewritten in place: a carriage return, the text, and spaces
// over what is left of the text before it.
class StatusLine
{
public:
    // With `shown` false, show() returns at once and the width stays 0, so clear() writes nothing
    // either.
    StatusLine(Environment &environment, bool shown) : m_environment(environment), m_shown(shown) {}

    // The same text again costs no output. A text of 35 columns after one of 40 is followed by 5
    // spaces, which wipe the old end.
    void show(const std::string &text)
    {
        if (!m_shown || text == m_text)
            return;
        const std::size_t width = columns(text);
        std::string out = "\r" + text;
        if (width < m_width)
            out.append(m_width - width, ' ');
        m_environment.writeError(out);
        m_text = text;
        m_width = width;
    }

    // Forgets the text as well, so that the next show() draws it again even if it has not changed.
    void clear()
    {
        if (m_width > 0)
            m_environment.writeError("\r" + std::string(m_width, ' ') + "\r");
        m_width = 0;
        m_text.clear();
    }

private:
    // Bytes would be too many: "für" has four bytes but three columns, since the second byte of
    // the ü has the form 10xxxxxx and is not counted.
    static std::size_t columns(const std::string &text)
    {
        std::size_t n = 0;
        for (unsigned char c : text)
            n += (c & 0xC0) != 0x80; // one a UTF-8 character
        return n;
    }

    Environment &m_environment;
    bool m_shown;
    std::string m_text;
    std::size_t m_width = 0;
};

// One run of the recorder. It refers to the options, line and environment without owning them, so
// they must outlive it; tally, flags and times are not reset, so an object serves a single run().
class Recording
{
public:
    Recording(const Options &options, SerialLine &line, Environment &environment)
        : m_options(options), m_line(line), m_env(environment), m_port(portName(options.port)),
          m_status(environment, !options.quiet && environment.errorIsTerminal())
    {
    }

    int run()
    {
        if (!m_options.plot.empty() && !m_env.canPlot())
            say("--plot gibt es in diesem Build nicht (ohne Qt Charts gebaut); die Messung läuft ohne Bild.\n");
        const bool toFile = !m_options.output.empty();
        // Checked before the port is touched. openOutput() still handles Kind::Exists, because the
        // file can appear between this check and its creation.
        if (toFile && !m_options.append && m_env.exists(m_options.output))
            return refuseExisting();

        // The port comes before the output, so a port that cannot be opened leaves no new file
        // behind. A result of 0 means failure.
        if (m_line.OPENCOM(settingsFor(m_options.port)) == 0) {
            say(m_port + " nicht verfügbar.\n" + m_env.portHint(m_port));
            return kFailed;
        }
        m_line.RTS(1);
        m_line.DTR(1);

        // kEnded means "go on" here. With any other status the loop is not entered, so the port
        // has to be closed at this point.
        if (const int status = openOutput(); status != kEnded) {
            m_line.CLOSECOM();
            return status;
        }
        return loop();
    }

private:
    void say(const std::string &text) { m_env.writeError(kProgram + text); }

    std::string outputName() const
    {
        return m_options.output.empty() ? std::string("die Standardausgabe") : m_options.output;
    }

    int refuseExisting()
    {
        say(m_options.output + " gibt es schon und bleibt, wie es ist; --append hängt die Messwerte an.\n");
        return kRefused;
    }

    // Settles the CSV style and opens the output; returns kEnded to go on, otherwise the exit
    // status. The style comes from --separator or else from the locale, but the header of a file
    // being appended to overrides the locale.
    int openOutput()
    {
        m_style = m_options.separator ? styleForSeparator(*m_options.separator)
                                      : styleForDecimalPoint(m_env.decimalPoint());
        std::string start;
        bool header = true;
        if (m_options.output.empty()) {
            m_output = m_env.standardOutput();
            // Rows on the terminal of the status line go on lines of their own.
            m_rowsBesideStatus = m_env.outputIsTerminal();
        } else {
            OpenedFile opened = m_env.openFile(m_options.output, m_options.append);
            if (opened.kind == OpenedFile::Kind::Exists)
                return refuseExisting();
            if (opened.kind == OpenedFile::Kind::Failed) {
                say(m_options.output + " lässt sich nicht anlegen: " + opened.reason + "\n");
                return kFailed;
            }
            m_output = std::move(opened.output);
            // An existing file of size 0 is treated like a new one and gets the header.
            if (opened.size > 0) {
                header = false;
                // Rows in the style of the rows before them, so that the file stays one table.
                CsvStyle earlier;
                // If the first line is not a header known here, the style chosen above stays.
                if (styleOfHeader(opened.firstLine, earlier)) {
                    // Appending with --separator ',' to a file that uses ';' is refused before
                    // anything is written; without the option the file's ';' is simply adopted.
                    if (m_options.separator && earlier != m_style) {
                        say(m_options.output + " trennt mit '" + std::string(1, earlier.separator)
                            + "', nicht mit '" + std::string(1, *m_options.separator)
                            + "'; die Datei bleibt, wie sie ist.\n");
                        return kRefused;
                    }
                    m_style = earlier;
                }
                if (!opened.endsWithLineEnd)
                    start = std::string(m_env.lineEnd()); // a line cut short stays on its own
            }
        }
        if (header)
            start += headerLine(m_style) + std::string(m_env.lineEnd());
        // A failure here ends the recording as any write failure does, through its end.
        if (!start.empty())
            write(start);
        return kEnded;
    }

    // Writes `text` whole; false when the output failed or its reader went.
    bool write(const std::string &text)
    {
        switch (m_output->write(text)) {
        case Output::Result::Written:
            m_unsynced = true;
            return true;
        // Ends the recording but is no failure: the exit status stays kEnded.
        case Output::Result::ReaderGone:
            m_readerGone = true;
            return false;
        case Output::Result::Failed:
            m_writeFailed = true;
            m_failure = m_output->reason();
            return false;
        }
        return false;
    }

    // Without `wait`, nothing is asked of the output if no row was written since the last sync.
    // With `wait` it is asked in any case, so the closing sync is not skipped.
    bool sync(bool wait)
    {
        if (!m_unsynced && !wait)
            return true;
        m_unsynced = false;
        if (m_output->sync(wait))
            return true;
        m_writeFailed = true;
        m_failure = m_output->reason();
        return false;
    }

    // Limits that were not given never end the run; with both given, the first one reached does.
    bool finished(Environment::SteadyTime now) const
    {
        return m_readerGone || m_writeFailed
               || (m_options.count && m_tally.readings() >= *m_options.count)
               || (m_options.duration && now - m_start >= *m_options.duration);
    }

    // One poll: every byte that is waiting, made into rows.
    void poll()
    {
        const auto now = m_env.now();
        // The first poll has none before it and so cannot be late.
        if (m_lastPoll && now - *m_lastPoll > kGroupGap)
            m_tally.addLatePoll();
        m_lastPoll = now;

        std::vector<int> bytes;
        for (int b; bytes.size() < kMostBytesInAPoll && (b = m_line.READBYTE()) > -1;)
            bytes.push_back(b);
        if (bytes.empty())
            return;
        // Only the bytes of this poll are paired; none are kept for the next one.
        const Pairing pairing = pairPoll(bytes);
        m_tally.addDropped(pairing.dropped);
        if (pairing.readings.empty())
            return;

        // All rows of one poll share these times. The offset is asked for anew with each group, so
        // a change to or from daylight saving time during the run shows in the rows.
        const auto wall = m_env.wallNow();
        const auto offset = m_env.utcOffset(wall);
        const long long elapsed = msBetween(m_start, now);
        // Has to come before m_lastReading is overwritten, as the gap is measured from the old
        // value.
        if (m_lastReading && now - *m_lastReading >= kSilence) {
            m_gapMs = msBetween(*m_lastReading, now);
            m_backAt = now;
        }
        m_lastReading = now;
        std::string rows;
        for (long hertz : pairing.readings) {
            // With --count 5 and 3 readings already made, a poll that brings 4 writes 2 rows; the
            // other 2 appear neither in the file nor in the tally.
            if (m_options.count && m_tally.readings() >= *m_options.count)
                break;
            const Row row{wall, offset, elapsed, hertz};
            rows += rowLine(row, m_style) + std::string(m_env.lineEnd());
            m_tally.add(row);
            if (!m_options.plot.empty())
                m_plot.add(elapsed, hertz);
        }
        if (m_rowsBesideStatus)
            m_status.clear();
        // The result can be ignored: a failure sets a flag that finished() looks at right after
        // the poll.
        write(rows);
    }

    // Silence counts from the last reading, or from the start while there is none. After a silence
    // its length is passed on for a period of kSilence, then 0 again.
    void showStatus(Environment::SteadyTime now)
    {
        const long long silent = msBetween(m_lastReading ? *m_lastReading : m_start, now);
        const bool justBack = m_backAt && now - *m_backAt < kSilence;
        m_status.show(statusText(m_port, m_tally, msBetween(m_start, now), silent, justBack ? m_gapMs : 0));
    }

    int loop()
    {
        m_start = m_env.now();
        m_startWall = m_env.wallNow();
        auto lastSync = m_start;
        auto next = m_start;
        auto now = m_start;
        // Writing the header may already have failed; then nothing is polled and the run goes
        // straight to its end.
        bool stopped = m_readerGone || m_writeFailed;
        while (!stopped) {
            poll();
            now = m_env.now();
            if (!m_writeFailed && m_output->readerGone())
                m_readerGone = true; // also while no row comes
            if (finished(now))
                break;
            if (now - lastSync >= kSyncInterval) {
                if (!sync(false))
                    break;
                lastSync = now;
            }
            showStatus(now);
            // The schedule advances from the planned time, not from now, so small delays do not
            // add up. If a pass overruns the next slot, the missed ones are dropped: with slots 10
            // apart, a pass planned for 30 that ends at 47 is followed by one at 57.
            next += kPollInterval;
            if (next <= now)
                next = now + kPollInterval;
            // Wakes at the end of --duration if that comes before the next poll, so the run does
            // not overshoot by up to an interval.
            auto wake = next;
            if (m_options.duration && m_start + *m_options.duration < wake)
                wake = m_start + *m_options.duration;
            m_env.sleepUntil(wake);
            if (m_env.stopRequested()) {
                // What is over by now still makes its row.
                poll();
                stopped = true;
            }
        }
        now = m_env.now();
        m_line.CLOSECOM();
        // Skipped after a failed write, which also keeps the first reason in m_failure for the
        // message below.
        if (!m_writeFailed)
            sync(true);
        m_status.clear();
        if (m_writeFailed)
            say("Schreiben in " + outputName() + " fehlgeschlagen: " + m_failure + "\n");
        m_env.writeError(summaryText(m_port, m_tally, msBetween(m_start, now), m_style.decimal));
        drawPlot();
        // A chart that could not be drawn is reported but does not change the status.
        return m_writeFailed ? kFailed : kEnded;
    }

    void drawPlot()
    {
        // run() has already told the user if this build cannot draw.
        if (m_options.plot.empty() || !m_env.canPlot())
            return;
        PlotInput input;
        input.start = m_startWall;
        input.utcOffset = m_env.utcOffset(m_startWall);
        const std::string start = isoTime(m_startWall, input.utcOffset); // 2026-12-31T14:03:07.512+01:00
        // Cuts date and time out of the ISO text: characters 0 to 9 give 2026-12-31, characters 11
        // to 18 give 14:03:07.
        input.title = m_port + ", " + start.substr(0, 10) + " " + start.substr(11, 8);
        input.points = m_plot.points();
        if (const std::string why = m_env.plot(m_options.plot, input); !why.empty())
            say("kein Bild " + m_options.plot + ": " + why + "\n");
    }

    const Options &m_options;
    SerialLine &m_line;
    Environment &m_env;
    const std::string m_port;
    StatusLine m_status;
    CsvStyle m_style;
    std::unique_ptr<Output> m_output;
    bool m_rowsBesideStatus = false;
    bool m_unsynced = false;
    bool m_readerGone = false;
    bool m_writeFailed = false;
    std::string m_failure;
    Tally m_tally;
    PlotSeries m_plot;
    Environment::SteadyTime m_start{};
    Environment::WallTime m_startWall{};
    // Empty until the first poll, the first reading and the first return from a silence.
    std::optional<Environment::SteadyTime> m_lastPoll, m_lastReading, m_backAt;
    long long m_gapMs = 0;
};

} // namespace

const char *helpText()
{
    return R"(Aufruf: frequenz-record [OPTION]... [COMn]
Zeichnet die Messwerte des Zählers an COMn (ohne Angabe COM1) auf: jeder Messwert eine
Zeile time,elapsed_s,frequency_hz,speed_rpm, auf die Standardausgabe oder in eine Datei.
Bei einer Sprache mit Dezimalkomma (de_DE.UTF-8) trennt ';' die Felder, sonst ','.

  -o, --output DATEI     in eine neue DATEI schreiben (eine vorhandene bleibt unberührt)
  -a, --append           an DATEI anhängen, auch wenn es sie schon gibt
      --separator ZEICHEN  ';' (mit Dezimalkomma) oder ',' (mit Dezimalpunkt)
      --duration SEKUNDEN  nach so vielen Sekunden enden
      --count N          nach N Messwerten enden
      --plot BILD.png    am Ende Frequenz und Drehzahl über der Zeit zeichnen
  -q, --quiet            keine Statuszeile, nur die Zusammenfassung
  -h, --help             dieser Text
      --version          die Version

Ctrl+C, SIGTERM und SIGHUP beenden die Aufnahme wie --duration und --count: die letzte
Zeile ganz, die Schnittstelle geschlossen, die Zusammenfassung auf der Standardfehlerausgabe.
Status: 0 beendet, 1 Schnittstelle nicht verfügbar oder Schreibfehler, 2 falscher Aufruf oder
die Datei gibt es schon. Die Anleitung: man frequenz-record.
)";
}

int record(const Options &options, SerialLine &line, Environment &environment)
{
    return Recording(options, line, environment).run();
}

// Wrong arguments, --help and --version are dealt with before the serial line is used. If both
// --help and --version are given, the help is printed.
int runProgram(const std::vector<std::string> &arguments, SerialLine &line, Environment &environment)
{
    const ParsedOptions parsed = parseOptions(arguments);
    if (!parsed.error.empty()) {
        environment.writeError(kProgram + parsed.error + " (frequenz-record --help)\n");
        return kRefused;
    }
    if (parsed.options.help || parsed.options.version) {
        const std::string text = parsed.options.help ? helpText() : "frequenz-record " FREQUENZ_VERSION "\n";
        std::string out;
        // The texts hold bare '\n'; each becomes the platform's line end, "\r\n" on Windows.
        for (char c : text)
            out += c == '\n' ? std::string(environment.lineEnd()) : std::string(1, c);
        // A reader that leaves early, such as a pager closed halfway through the help, does not
        // count as an error.
        return environment.standardOutput()->write(out) == Output::Result::Failed ? kFailed : kEnded;
    }
    return record(parsed.options, line, environment);
}

} // namespace recorder
