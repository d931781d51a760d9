/*
 * Turns the facts about this machine's COM ports into a German report: a table of ports, then
 * notes on problems, on ports above COM9, on devices without a number and on ports in use.
 * report() first merges two sources, the drivers' registry entries and the device list, into one
 * map keyed by COM number, from which the table and most notes are made. The lookups from USB id
 * and problem number to wording depend on their arguments alone. Names that come from Windows pass
 * through oneLine() before they are printed.
 */
#include "winportsreport.h"
#include "reporttable.h"
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

namespace winports {
namespace {

// The numbers 1 to this get a row even when no port has them, higher ones only when Windows has
// such a port. It also bounds the search for free numbers.
constexpr int kAlwaysShown = 9;

// A name from the registry or a driver as one line of a table: control characters become '?'.
std::string oneLine(std::string text)
{
    // The cast matters where char is signed: a byte of a UTF-8 umlaut would be negative there,
    // below 0x20, and be replaced.
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

std::string quoted(const std::string &text)
{
    return "„" + oneLine(text) + "“";
}

std::string portName(int port)
{
    return "COM" + std::to_string(port);
}

// The n of "COMn" in any case ("com3" in an old driver's key), or nothing.
std::optional<int> comNumber(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return torma::parsePortName(name);
}

// Reads the four hex digits after `key`, which must be four characters long and, like the text, in
// upper case. In USB\VID_1A86&PID_7523 the key VID_ is found at 4, the digits start at 8, and the
// value is 0x1A86. Too few characters, or one that is no hex digit, gives nothing.
std::optional<unsigned> hexAfter(const std::string &upper, const char *key)
{
    const auto at = upper.find(key);
    if (at == std::string::npos || at + 8 > upper.size())
        return std::nullopt;
    unsigned value = 0;
    const std::string digits = upper.substr(at + 4, 4);
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

// The chip family of a serial adapter, by its USB id; "" for another device.
std::string chip(UsbId id)
{
    switch (id.vendor) {
    case 0x067B:
        return "PL2303";
    case 0x1A86:
        return "CH340/CH341";
    case 0x10C4:
        return "CP210x";
    case 0x0403:
        return "FTDI";
    case 0x2341:
    case 0x2A03:
        return "Arduino";
    default:
        return {};
    }
}

// Where the driver for a chip comes from.
std::string driverSource(UsbId id)
{
    // Each phrase is in the accusative, since problemFix() puts it before "installieren".
    switch (id.vendor) {
    case 0x067B:
        return "den Treiber von Prolific";
    case 0x1A86:
        return "den Treiber CH341SER von WCH";
    case 0x10C4:
        return "den CP210x-VCP-Treiber von Silicon Labs";
    case 0x0403:
        return "den VCP-Treiber von FTDI";
    case 0x2341:
    case 0x2A03:
        return "den Treiber der Arduino-IDE (aus ihrem Ordner drivers)";
    default:
        return "den Treiber des Herstellers";
    }
}

// One COM port as the report shows it: its driver's entry in SERIALCOMM and its device, as far
// as Windows has them.
struct Port
{
    int number = 0;
    // Empty when only the device list knows the port.
    std::string driverDevice;
    // Empty when the port is known from SERIALCOMM alone; usb() and problem() then answer as for a
    // device without USB id or problem.
    std::optional<Device> device;

    std::string name() const
    {
        if (device && !device->name.empty())
            return oneLine(device->name);
        return driverDevice.empty() ? "(ohne Namen)" : oneLine(driverDevice);
    }
    UsbId usb() const { return device ? usbId(device->hardwareId) : UsbId{}; }
    unsigned problem() const { return device ? device->problem : 0; }
};

std::string usbColumn(UsbId id)
{
    if (id == UsbId{})
        return "-";
    const std::string family = chip(id);
    return "USB " + usbIdText(id) + (family.empty() ? "" : " " + family);
}

std::string openText(const OpenAttempt &attempt)
{
    switch (attempt.result) {
    case OpenResult::Opens:
        return "öffnet sich";
    case OpenResult::Held:
        return "belegt";
    case OpenResult::Missing:
        return "nicht vorhanden";
    case OpenResult::Failed:
        break;
    }
    return "öffnet sich nicht: " + oneLine(attempt.reason);
}

std::string join(const std::vector<std::string> &parts, const char *separator)
{
    std::string text;
    for (const auto &part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// "COM2, COM4 bis COM9" for the numbers of COM1 to COM9 that no port has.
std::string freeNumbers(const std::map<int, Port> &ports)
{
    std::vector<std::string> parts;
    // n steps over taken numbers one by one and over a free run at once. With COM1 and COM3 taken,
    // n = 2 gives last = 2 and "COM2"; n = 4 gives last = 9 and "COM4 bis COM9".
    for (int n = 1; n <= kAlwaysShown;) {
        if (ports.count(n)) {
            ++n;
            continue;
        }
        int last = n;
        while (last + 1 <= kAlwaysShown && !ports.count(last + 1))
            ++last;
        if (last == n)
            parts.push_back(portName(n));
        else if (last == n + 1)
            parts.push_back(portName(n) + ", " + portName(last));
        else
            parts.push_back(portName(n) + " bis " + portName(last));
        n = last + 1;
    }
    return join(parts, ", ");
}

// Writes a note in lines of at most kNoteWidth characters, broken between words: "  " before
// the first, "    " before the others. A Windows console breaks a longer line inside a word.
constexpr std::size_t kNoteWidth = 79;
// Width is counted in characters, not bytes, so umlauts do not shorten a line. Line breaks in the
// text count as spaces, and an empty text still writes one line.
void writeNote(std::ostream &out, const std::string &text)
{
    std::string line = "  ";
    bool empty = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A line of 70 characters takes a word of 8 (70 + 1 + 8 = 79) but not one of 9. The test
        // of `empty` keeps a word too long for a whole line from leaving a line of mere indent
        // before it; such a word is written uncut.
        if (!empty && ports::characters(line) + 1 + ports::characters(word) > kNoteWidth) {
            out << line << '\n';
            line = "    ";
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    out << line << '\n';
}

} // namespace

// Both ids must be there: a hardware id with only one of them, or none, such as ACPI\PNP0501,
// gives the default UsbId, which the report takes for no USB device. The text is put in upper case
// first because hexAfter() needs it so.
UsbId usbId(const std::string &hardwareId)
{
    std::string upper = hardwareId;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const auto vendor = hexAfter(upper, "VID_");
    const auto product = hexAfter(upper, "PID_");
    if (!vendor || !product)
        return {};
    return {*vendor, *product};
}

std::string usbIdText(UsbId id)
{
    // The masks keep each id to four digits, so the text takes 9 characters and a NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", id.vendor & 0xFFFF, id.product & 0xFFFF);
    return text;
}

// Explains Device Manager's problem numbers. An unlisted number gets the general sentence, so the
// result is not empty; the callers print the number beside it.
std::string problemMeaning(unsigned problem)
{
    switch (problem) {
    case 1:
        return "Das Gerät ist nicht richtig eingerichtet.";
    case 3:
        return "Der Treiber ist beschädigt, oder Windows fehlt Speicher.";
    case 10:
        return "Das Gerät kann nicht gestartet werden.";
    case 12:
        return "Für das Gerät sind nicht genug freie Ressourcen da.";
    case 14:
        return "Das Gerät arbeitet erst nach einem Neustart.";
    case 18:
        return "Der Treiber muss neu installiert werden.";
    case 19:
        return "Die Angaben zum Gerät in der Registrierung sind beschädigt.";
    case 21:
        return "Windows entfernt das Gerät gerade.";
    case 22:
        return "Das Gerät ist deaktiviert.";
    case 24:
        return "Das Gerät ist nicht vorhanden oder arbeitet nicht richtig.";
    case 28:
        return "Für das Gerät ist kein Treiber installiert.";
    case 29:
        return "Das Gerät ist in der Firmware (BIOS) abgeschaltet.";
    case 31:
        return "Windows kann den Treiber des Geräts nicht laden.";
    case 32:
        return "Der Dienst des Treibers ist abgeschaltet.";
    case 37:
        return "Der Treiber ist beim Starten gescheitert.";
    case 39:
        return "Der Treiber fehlt oder ist beschädigt.";
    case 43:
        return "Windows hat das Gerät angehalten, weil es Fehler gemeldet hat.";
    case 45:
        return "Das Gerät ist nicht angeschlossen.";
    case 47:
        return "Das Gerät ist zum sicheren Entfernen vorbereitet.";
    case 48:
        return "Der Treiber ist gesperrt, weil er mit diesem Windows Probleme macht.";
    case 52:
        return "Windows kann die digitale Signatur des Treibers nicht überprüfen.";
    default:
        return "Windows meldet ein Problem mit dem Gerät.";
    }
}

// Gives advice for the problems listed and an empty text for the rest, where the callers leave out
// "Abhilfe:". The USB id matters for 10 and 28, where it picks the driver to name.
std::string problemFix(unsigned problem, UsbId id)
{
    switch (problem) {
    case 10:
        if (id.vendor == 0x067B)
            return "Ein nachgebauter PL2303-Chip, den die neueren Treiber von Prolific ablehnen. Den älteren Treiber"
                   " nehmen: im Geräte-Manager den Anschluss, Treiber aktualisieren, Auf dem Computer nach Treibern"
                   " suchen, Aus einer Liste verfügbarer Treiber auswählen, dort die ältere Version (3.3.2.102) wählen;"
                   " fehlt sie, zuerst den älteren Treiber von Prolific installieren. Oder einen Adapter mit echtem"
                   " Chip nehmen.";
        return "Den Adapter abziehen und wieder anstecken; hilft das nicht, " + driverSource(id) + " neu installieren.";
    case 28:
        return "Windows weiß nicht, dass das Gerät ein serieller Anschluss ist. " + driverSource(id)
               + " installieren; oft findet Windows ihn selbst: im Geräte-Manager das Gerät, Treiber aktualisieren,"
                 " Automatisch nach Treibern suchen.";
    case 52:
        return "Unter Windows 7: die Updates KB4474419 (Signaturen mit SHA-2) und KB3033929 installieren (Windows Update"
               " oder Microsoft Update-Katalog), neu starten, den Adapter neu anstecken. Unter neueren Windows: einen"
               " signierten Treiber des Herstellers installieren.";
    case 14:
        return "Windows neu starten.";
    case 22:
        return "Im Geräte-Manager den Anschluss, Gerät aktivieren.";
    case 45:
    case 47:
        return "Den Adapter abziehen und wieder anstecken.";
    default:
        return {};
    }
}

// The order of the steps matters: the map is complete before the table is built, and the ports are
// opened while the rows are made, so the attempts are there for the notes at the end. A section
// with no entries leaves out its heading too.
void report(std::ostream &out, Facts &facts, bool open)
{
    std::map<int, Port> ports;
    for (const auto &entry : facts.serialComm())
        if (const auto n = comNumber(entry.port)) {
            ports[*n].number = *n;
            ports[*n].driverDevice = entry.device;
        }
    std::vector<Device> unnumbered;
    for (const auto &device : facts.devices()) {
        // A port in both sources becomes one entry: the SERIALCOMM part set above stays, and the
        // device is added. A device without a COM number is kept only if it has a problem, so a
        // working LPT1 drops out here.
        if (const auto n = comNumber(device.port)) {
            ports[*n].number = *n;
            ports[*n].device = device;
        } else if (device.problem != 0) {
            unnumbered.push_back(device);
        }
    }

    std::map<int, OpenAttempt> attempts;
    std::vector<std::vector<std::string>> rows;
    std::set<int> shown;
    for (int n = 1; n <= kAlwaysShown; ++n)
        shown.insert(n);
    for (const auto &[n, port] : ports)
        shown.insert(n);
    for (int n : shown) {
        const auto it = ports.find(n);
        if (it == ports.end()) {
            // This row has two cells, so its long text is the last one and does not widen the name
            // column; the dash is part of the text.
            rows.push_back({portName(n), "-  Windows hat keinen " + portName(n)});
            continue;
        }
        const Port &port = it->second;
        std::vector<std::string> row{portName(n), port.name(), usbColumn(port.usb()),
                                     port.problem() ? "Problem " + std::to_string(port.problem()) : "Treiber läuft"};
        if (open) {
            // Kept by number for the notes below. Ports that report a problem are tried too;
            // numbers without a port were skipped above.
            attempts[n] = facts.open(n);
            row.push_back(openText(attempts[n]));
        }
        rows.push_back(row);
    }
    ports::writeTable(out, rows);

    std::vector<std::string> problems;
    for (const auto &[n, port] : ports)
        if (port.problem()) {
            const std::string fix = problemFix(port.problem(), port.usb());
            problems.push_back(portName(n) + ": Problem " + std::to_string(port.problem()) + ": "
                               + problemMeaning(port.problem()) + (fix.empty() ? "" : " Abhilfe: " + fix));
        }
    if (!problems.empty()) {
        out << "\nProbleme (der Geräte-Manager zeigt sie beim Gerät unter Eigenschaften):\n";
        for (const auto &line : problems)
            writeNote(out, line);
    }

    // Pointers into a std::map stay valid while entries are added, as long as their own are not
    // erased.
    std::vector<const Port *> high;
    for (const auto &[n, port] : ports)
        if (n > kAlwaysShown)
            high.push_back(&port);
    if (!high.empty()) {
        // Empty when COM1 to COM9 are all taken; the advice then names the whole range in place of
        // the free ones.
        const std::string free = freeNumbers(ports);
        out << "\nÜber COM9 (Frequenz wählt nur COM1 bis COM9):\n";
        for (const Port *port : high)
            writeNote(out, portName(port->number) + ": eine Nummer von COM1 bis COM9 gibt ihm der Geräte-Manager"
                           " (devmgmt.msc): Anschlüsse (COM & LPT), " + quoted(port->name())
                           + " doppelklicken, Anschlusseinstellungen, Erweitert, COM-Anschlussnummer: "
                           + (free.empty() ? "eine von COM1 bis COM9" : "eine der hier freien (" + free + ")")
                           + ", OK; dann den Adapter abziehen und wieder anstecken.");
        writeNote(out, "Steht bei einer Nummer „(in Verwendung)“, gehört sie einem Adapter, der einmal angesteckt war;"
                       " sie lässt sich trotzdem wählen, wenn jener nicht mehr gebraucht wird.");
    }

    if (!unnumbered.empty()) {
        out << "\nOhne COM-Nummer:\n";
        for (const auto &device : unnumbered) {
            const UsbId id = usbId(device.hardwareId);
            const std::string fix = problemFix(device.problem, id);
            // A device without a driver may have no name; its hardware id then identifies it.
            writeNote(out, quoted(device.name.empty() ? device.hardwareId : device.name)
                               + (id == UsbId{} ? "" : " (" + usbColumn(id) + ")") + ": Problem "
                               + std::to_string(device.problem) + ": " + problemMeaning(device.problem)
                               + (fix.empty() ? "" : " Abhilfe: " + fix));
        }
    }

    if (!open) {
        out << '\n';
        writeNote(out, "Ob ein anderes Programm einen Anschluss belegt, zeigt erst ein Versuch, ihn zu öffnen:"
                       " torma-ports --open. Öffnen schaltet DTR ein; ein Arduino startet dabei neu.");
        return;
    }
    for (const auto &[n, attempt] : attempts)
        if (attempt.result == OpenResult::Held) {
            // Attempts were made only for numbers in the map, so operator[] finds the entry and
            // adds none. The string is empty when SERIALCOMM did not list the port, and the
            // Process Explorer hint is then left out.
            const std::string &device = ports[n].driverDevice;
            out << '\n';
            writeNote(out, portName(n) + " ist belegt: ein anderes Programm hat ihn offen, und Windows lässt je"
                           " Anschluss nur eines zu. Dieses Programm beenden oder dort den Anschluss schließen."
                           + (device.empty() ? "" : " Welches es ist, zeigt Process Explorer: Find, Find Handle or DLL, "
                                                        + quoted(device) + "."));
        }
}

} // namespace winports
