// torma-ports.exe's report over faked Windows facts: the rows for COM1 to COM9 and above, the
// problem codes with their fixes, the renumbering of a port above COM9, the opening on request.
#include "reporttable.h"
#include "winportsreport.h"

#include <QtTest>

#include <map>
#include <sstream>

namespace {

// Answers the report's questions from public members that a test fills beforehand, so that a whole
// machine is described by data. It also keeps a record of the openings, which is how the tests
// tell whether the report touched a port.
class FakeFacts : public winports::Facts
{
public:
    std::vector<winports::SerialCommEntry> serialComm() override { return m_serialComm; }
    std::vector<winports::Device> devices() override { return m_devices; }
    // A port without an entry in `m_open` opens, so a test scripts just the ports that behave
    // otherwise. In opensOnlyWhenAsked() COM1 has no entry and is reported as opening, while COM3,
    // COM4 and COM11 have one.
    winports::OpenAttempt open(int port) override
    {
        // Recorded before the lookup, so failed attempts count too, and with duplicates kept: a
        // port opened twice would show as {1, 1} when compared with the expected list.
        m_opened.push_back(port);
        const auto it = m_open.find(port);
        return it != m_open.end() ? it->second : winports::OpenAttempt{winports::OpenResult::Opens, {}};
    }

    std::vector<winports::SerialCommEntry> m_serialComm;
    std::vector<winports::Device> m_devices;
    std::map<int, winports::OpenAttempt> m_open;
    std::vector<int> m_opened;
};

using Machine = void (*)(FakeFacts &);

// The built-in port of a PC, its driver running.
void builtInCom1(FakeFacts &f)
{
    f.m_serialComm.push_back({"\\Device\\Serial0", "COM1"});
    f.m_devices.push_back({"Kommunikationsanschluss (COM1)", "ACPI\\PNP0501", "COM1", 0});
}

// The report with each note on one line and runs of spaces made two, so that checks need not
// know the columns' widths or where a note breaks.
QString unpadded(const std::string &text)
{
    // The joining of notes has to come before this pattern is applied. The other way round, the
    // four spaces of a continuation line would already have shrunk to two and "\n    " would no
    // longer be found. Single spaces stay as they are.
    static const QRegularExpression padding(" {2,}");
    return QString::fromStdString(text).replace("\n    ", " ").replace(padding, "  ");
}

// Takes the facts by reference, so that the caller can look at `m_opened` after the report has
// been written.
QString reportOf(FakeFacts &facts, bool open)
{
    std::ostringstream out;
    winports::report(out, facts, open);
    return unpadded(out.str());
}

// What of `present` the report lacks and what of `absent` it has, one a line; "" when neither.
QString missing(const QString &out, const QStringList &present, const QStringList &absent)
{
    // Gathers every mismatch instead of stopping at the first, so that one failed run shows all
    // that differs. Both lists are matched as substrings: "COM10" in `absent` forbids the text
    // anywhere in the report, not just as a row.
    QString wrong;
    for (const QString &text : present)
        if (!out.contains(text))
            wrong += "missing: " + text + "\n";
    for (const QString &text : absent)
        if (out.contains(text))
            wrong += "unexpected: " + text + "\n";
    return wrong;
}

} // namespace

// Lets the function pointer travel through a QTest data column. The macro specialises a template
// of Qt's, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Machine)

class TestWinPortsReport : public QObject
{
    Q_OBJECT

private slots:
    // An id counts whole or not at all: a vendor cut to three digits or a missing product gives 0
    // for both numbers, even where the other one could be read. Letter case does not matter, nor
    // whether VID follows a backslash or an ampersand.
    void readsTheUsbIdOfAHardwareId_data()
    {
        QTest::addColumn<QString>("hardwareId");
        QTest::addColumn<uint>("vendor");
        QTest::addColumn<uint>("product");
        QTest::newRow("CH340 on USB") << "USB\\VID_1A86&PID_7523&REV_0264" << 0x1A86u << 0x7523u;
        QTest::newRow("FTDI's own bus") << "FTDIBUS\\COMPORT&VID_0403&PID_6001" << 0x0403u << 0x6001u;
        QTest::newRow("lower case") << "usb\\vid_067b&pid_2303" << 0x067Bu << 0x2303u;
        QTest::newRow("built-in UART") << "ACPI\\PNP0501" << 0u << 0u;
        QTest::newRow("vendor id cut short") << "USB\\VID_1A8&PID_7523" << 0u << 0u;
        QTest::newRow("no product id") << "USB\\VID_1A86" << 0u << 0u;
    }
    void readsTheUsbIdOfAHardwareId()
    {
        QFETCH(QString, hardwareId);
        QFETCH(uint, vendor);
        QFETCH(uint, product);
        const auto id = winports::usbId(hardwareId.toStdString());
        QCOMPARE(id.vendor, vendor);
        QCOMPARE(id.product, product);
    }

    void alignsColumnsByCharacters()
    {
        std::ostringstream out;
        // "Gerät" has 5 characters but 6 bytes in UTF-8, so padding by bytes would shift its row
        // by one. The second column is 5 wide plus a gap of 2. The last row's "-  keiner", 9
        // characters long, ends its row and therefore does not widen that column.
        ports::writeTable(out, {{"COM1", "Gerät", "läuft"}, {"COM10", "ab", "x"}, {"COM2", "-  keiner"}});
        QCOMPARE(QString::fromStdString(out.str()), QString("COM1   Gerät  läuft\n"
                                                            "COM10  ab     x\n"
                                                            "COM2   -  keiner\n"));
    }

    void reportsMachine_data()
    {
        // The machine is a function that fills a fresh FakeFacts, not a ready object. The lambdas
        // capture nothing and are converted to Machine explicitly, because the column's type must
        // match exactly what is streamed into it.
        QTest::addColumn<Machine>("machine");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // Even with no port at all COM1 and COM9 have their rows, while the headings for problems,
        // for ports above COM9 and for devices without a number stay away when there is nothing to
        // put under them.
        QTest::newRow("nothing at all")
            << Machine([](FakeFacts &) {})
            << QStringList{"COM1  -  Windows hat keinen COM1\n", "COM9  -  Windows hat keinen COM9\n", "torma-ports --open"}
            << QStringList{"COM10", "Probleme", "Über COM9", "Ohne COM-Nummer"};
        QTest::newRow("CH340 with an unsigned driver (problem 52)")
            << Machine([](FakeFacts &f) {
                   builtInCom1(f);
                   // COM3 has no SerialComm entry here, so its row has to come from the device
                   // list alone. The code shows twice: short in the table, and with its meaning
                   // and fix in the notes.
                   f.m_devices.push_back({"USB-SERIAL CH340 (COM3)", "USB\\VID_1A86&PID_7523&REV_0264", "COM3", 52});
               })
            << QStringList{"COM1  Kommunikationsanschluss (COM1)  -  Treiber läuft\n",
                           "COM3  USB-SERIAL CH340 (COM3)  USB 1A86:7523 CH340/CH341  Problem 52\n",
                           "COM3: Problem 52: Windows kann die digitale Signatur des Treibers nicht überprüfen. Abhilfe: "
                           "Unter Windows 7: die Updates KB4474419 (Signaturen mit SHA-2) und KB3033929 installieren",
                           "COM2  -  Windows hat keinen COM2\n"}
            << QStringList{"Über COM9", "Ohne COM-Nummer"};
        QTest::newRow("FTDI adapter on COM12")
            << Machine([](FakeFacts &f) {
                   builtInCom1(f);
                   f.m_serialComm.push_back({"\\Device\\VCP0", "COM12"});
                   f.m_devices.push_back({"USB Serial Port (COM12)", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "COM12", 0});
               })
            << QStringList{"COM12  USB Serial Port (COM12)  USB 0403:6001 FTDI  Treiber läuft\n",
                           "Über COM9 (Frequenz wählt nur COM1 bis COM9):\n",
                           "COM12: eine Nummer von COM1 bis COM9 gibt ihm der Geräte-Manager (devmgmt.msc): Anschlüsse "
                           "(COM & LPT), „USB Serial Port (COM12)“ doppelklicken, Anschlusseinstellungen, Erweitert, "
                           "COM-Anschlussnummer: eine der hier freien (COM2 bis COM9), OK;",
                           "„(in Verwendung)“"}
            << QStringList{"Probleme", "Ohne COM-Nummer"};
        QTest::newRow("two ports above COM9, a gap in the free numbers")
            << Machine([](FakeFacts &f) {
                   builtInCom1(f);
                   f.m_serialComm.push_back({"\\Device\\Serial1", "COM2"});
                   f.m_serialComm.push_back({"\\Device\\Serial2", "COM4"});
                   f.m_serialComm.push_back({"\\Device\\VCP0", "COM10"});
                   f.m_serialComm.push_back({"\\Device\\VCP1", "COM23"});
               })
            << QStringList{"COM10  \\Device\\VCP0  -  Treiber läuft\n", "COM23  \\Device\\VCP1  -  Treiber läuft\n",
                           "„\\Device\\VCP1“ doppelklicken", "eine der hier freien (COM3, COM5 bis COM9)"}
            << QStringList{"Windows hat keinen COM2", "Windows hat keinen COM4"};
        QTest::newRow("every number up to COM9 taken")
            << Machine([](FakeFacts &f) {
                   // Serial0 becomes COM1 and so on up to Serial9 as COM10. With nine numbers
                   // taken and one port above them, the note cannot offer a free number and names
                   // the whole range instead.
                   for (int n = 1; n <= 10; ++n)
                       f.m_serialComm.push_back({"\\Device\\Serial" + std::to_string(n - 1), "COM" + std::to_string(n)});
               })
            << QStringList{"COM-Anschlussnummer: eine von COM1 bis COM9, OK"}
            << QStringList{"hier freien", "Windows hat keinen"};
        QTest::newRow("PL2303 clone refused by the new driver (problem 10)")
            << Machine([](FakeFacts &f) {
                   // Code 10 alone does not decide the fix. With this vendor and product the
                   // report advises an older driver; the CP2102 in the next row has the same code
                   // and is told to replug and reinstall.
                   f.m_devices.push_back({"Prolific USB-to-Serial Comm Port (COM4)", "USB\\VID_067B&PID_2303&REV_0300", "COM4", 10});
               })
            << QStringList{"COM4  Prolific USB-to-Serial Comm Port (COM4)  USB 067B:2303 PL2303  Problem 10\n",
                           "COM4: Problem 10: Das Gerät kann nicht gestartet werden. Abhilfe: Ein nachgebauter PL2303-Chip",
                           "Aus einer Liste verfügbarer Treiber auswählen, dort die ältere Version (3.3.2.102) wählen"}
            << QStringList{"neu installieren"};
        QTest::newRow("CP2102 that does not start (problem 10)")
            << Machine([](FakeFacts &f) {
                   f.m_devices.push_back({"Silicon Labs CP210x USB to UART Bridge (COM5)", "USB\\VID_10C4&PID_EA60", "COM5", 10});
               })
            << QStringList{"COM5: Problem 10: Das Gerät kann nicht gestartet werden. Abhilfe: Den Adapter abziehen und "
                           "wieder anstecken; hilft das nicht, den CP210x-VCP-Treiber von Silicon Labs neu installieren."}
            << QStringList{"PL2303"};
        QTest::newRow("CH340 without a driver (problem 28)")
            << Machine([](FakeFacts &f) {
                   // An empty port name with a problem code puts the device under "Ohne
                   // COM-Nummer" and not under "Probleme". The next row shows the counterpart: a
                   // device on LPT1 with code 0 is left out altogether.
                   f.m_devices.push_back({"USB2.0-Serial", "USB\\VID_1A86&PID_7523&REV_0264", "", 28});
               })
            << QStringList{"Ohne COM-Nummer:\n",
                           "„USB2.0-Serial“ (USB 1A86:7523 CH340/CH341): Problem 28: Für das Gerät ist kein Treiber "
                           "installiert. Abhilfe: Windows weiß nicht, dass das Gerät ein serieller Anschluss ist. "
                           "den Treiber CH341SER von WCH installieren",
                           "COM1  -  Windows hat keinen COM1\n"}
            << QStringList{"Probleme"};
        QTest::newRow("a printer port and a working device without COM number")
            << Machine([](FakeFacts &f) {
                   f.m_devices.push_back({"ECP-Druckeranschluss (LPT1)", "ACPI\\PNP0401", "LPT1", 0});
               })
            << QStringList{"COM1  -  Windows hat keinen COM1\n"}
            << QStringList{"LPT1", "Ohne COM-Nummer"};
        QTest::newRow("a code that the report does not know, a name with a newline")
            << Machine([](FakeFacts &f) {
                   // Three edge cases in one device: "com2" in lower case still fills the row of
                   // COM2, the newline in the name becomes "?" so that the row stays on one line,
                   // and the unknown code 99 gets a general sentence without a fix.
                   f.m_devices.push_back({"Adapter\n(COM2)", "USB\\VID_1234&PID_0001", "com2", 99});
               })
            << QStringList{"COM2  Adapter?(COM2)  USB 1234:0001  Problem 99\n",
                           "COM2: Problem 99: Windows meldet ein Problem mit dem Gerät.\n"}
            << QStringList{"Adapter\n", "Abhilfe"};
    }
    void reportsMachine()
    {
        QFETCH(Machine, machine);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        FakeFacts facts;
        machine(facts);
        const QString out = reportOf(facts, false);
        QVERIFY2(missing(out, present, absent).isEmpty(), qPrintable(missing(out, present, absent) + "\nin:\n" + out));
        // The report was asked not to open, so it must not have called open() for any of the
        // machines, whatever ports they have.
        QVERIFY(facts.m_opened.empty());
    }

    void breaksNotesBetweenWords()
    {
        FakeFacts facts;
        // Above COM9 and with a long fix for its code, this port gives notes that cannot fit on
        // one line. The raw report is examined here, since unpadded() would undo the very breaks
        // that matter.
        facts.m_devices.push_back({"Prolific USB-to-Serial Comm Port (COM14)", "USB\\VID_067B&PID_2303", "COM14", 10});
        std::ostringstream out;
        winports::report(out, facts, false);
        const QStringList lines = QString::fromStdString(out.str()).split('\n');
        qsizetype continued = 0;
        for (const QString &line : lines) {
            // Lines with a smaller indent are not notes and are not held to the width.
            if (!line.startsWith("  "))
                continue;
            // Four spaces mark a continuation line; the comparison adds 1 or 0.
            continued += line.startsWith("    ");
            QVERIFY2(line.size() <= 79, qPrintable(line));
            // A space at the end, or a fifth one at the start, would mean that the space between
            // two words survived the break.
            QVERIFY2(!line.endsWith(' ') && !line.startsWith("     "), qPrintable(line));
        }
        // Without a broken note the loop above would have proved nothing.
        QVERIFY2(continued > 0, qPrintable(QString::fromStdString(out.str())));
        // Put together again, no word is lost or split.
        QVERIFY(unpadded(out.str()).contains("COM14: Problem 10: Das Gerät kann nicht gestartet werden. Abhilfe: Ein "
                                             "nachgebauter PL2303-Chip, den die neueren Treiber von Prolific ablehnen. "
                                             "Den älteren Treiber nehmen: im Geräte-Manager den Anschluss, Treiber "
                                             "aktualisieren, Auf dem Computer nach Treibern suchen, Aus einer Liste "
                                             "verfügbarer Treiber auswählen, dort die ältere Version (3.3.2.102) wählen; "
                                             "fehlt sie, zuerst den älteren Treiber von Prolific installieren. Oder "
                                             "einen Adapter mit echtem Chip nehmen.\n"));
    }

    void opensOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QList<int>>("opened");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("not asked") << false << QList<int>{}
                                   << QStringList{"COM1  Kommunikationsanschluss (COM1)  -  Treiber läuft\n",
                                                  "Öffnen schaltet DTR ein"}
                                   << QStringList{"öffnet sich\n", "belegt\n", "ist belegt"};
        // COM1 and COM3 are known both from SerialComm and from the devices, yet each may be
        // opened just once. The order counts as well: the ports are expected by ascending number.
        QTest::newRow("asked: the ports that Windows has, each once")
            << true << QList<int>{1, 3, 4, 11}
            << QStringList{"COM1  Kommunikationsanschluss (COM1)  -  Treiber läuft  öffnet sich\n",
                           "COM3  USB Serial Port (COM3)  USB 0403:6001 FTDI  Treiber läuft  belegt\n",
                           "COM4  \\Device\\Serial3  -  Treiber läuft  öffnet sich nicht: Das Gerät ist nicht bereit. (Fehler 21)\n",
                           "COM11  \\Device\\Serial4  -  Treiber läuft  nicht vorhanden\n",
                           "COM3 ist belegt: ein anderes Programm hat ihn offen",
                           "Process Explorer: Find, Find Handle or DLL, „\\Device\\VCP0“."}
            << QStringList{"torma-ports --open", "COM1 ist belegt", "COM4 ist belegt"};
    }
    void opensOnlyWhenAsked()
    {
        QFETCH(bool, open);
        QFETCH(QList<int>, opened);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        FakeFacts facts;
        builtInCom1(facts);
        facts.m_serialComm.push_back({"\\Device\\VCP0", "COM3"});
        facts.m_devices.push_back({"USB Serial Port (COM3)", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "COM3", 0});
        facts.m_serialComm.push_back({"\\Device\\Serial3", "COM4"});
        facts.m_serialComm.push_back({"\\Device\\Serial4", "COM11"});
        // The four ports cover the four outcomes of an opening, COM1 by having no entry. For the
        // held COM3 the note must also give \Device\VCP0, which is found in its SerialComm entry,
        // as the handle to search for.
        facts.m_open[3] = {winports::OpenResult::Held, {}};
        facts.m_open[4] = {winports::OpenResult::Failed, "Das Gerät ist nicht bereit. (Fehler 21)"};
        facts.m_open[11] = {winports::OpenResult::Missing, {}};
        const QString out = reportOf(facts, open);
        QCOMPARE(QList<int>(facts.m_opened.begin(), facts.m_opened.end()), opened);
        QVERIFY2(missing(out, present, absent).isEmpty(), qPrintable(missing(out, present, absent) + "\nin:\n" + out));
    }
};

QTEST_GUILESS_MAIN(TestWinPortsReport)
#include "tst_winportsreport.moc"
