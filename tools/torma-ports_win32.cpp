// torma-ports.exe: what Windows has at COM1 to COM9 and above, and what to do when a port does
// not work. It opens a port only when asked (--open, or the key O after --wait): opening raises
// DTR, which resets some boards.

#include "utf16.h"
#include "winportsfacts_win32.h"

#include <cstdio>
#include <cwchar>
#include <sstream>

namespace {

constexpr const char *kHelp = R"(Aufruf: torma-ports [--open] [--wait] [--help]
Zeigt, was Windows an COM1 bis COM9 und an jedem höheren COM-Anschluss hat: den
Namen des Geräts, wie der Geräte-Manager ihn zeigt, die USB-Kennung
(Hersteller:Produkt), ob sein Treiber läuft oder welches Problem Windows meldet,
mit der Abhilfe; dazu, wie ein Anschluss über COM9 eine Nummer von COM1 bis COM9
bekommt, und Adapter ohne Treiber, die noch keine COM-Nummer haben.

Ohne --open öffnet es keinen Anschluss: Öffnen schaltet DTR ein, und manche
Boards (ein Arduino) starten dabei neu. Ob ein anderes Programm einen Anschluss
belegt, zeigt nur ein Versuch.

Optionen:
  --open   jeden Anschluss einmal öffnen und gleich wieder schließen: er öffnet
           sich, ist belegt, ist nicht vorhanden, oder Windows nennt den Grund
  --wait   am Ende auf eine Taste warten (für ein eigenes Konsolenfenster); die
           Taste O öffnet dann die Anschlüsse wie --open
  --help   dieser Text

Rückgabewert: 0, wenn es nachsehen konnte; 2 bei einem falschen Aufruf.
)";

// Our texts are UTF-8: a console gets them as UTF-16, which shows umlauts whatever its code
// page; a pipe or file gets the UTF-8 bytes.
void write(DWORD which, const std::string &text)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0, written = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = utf16::wide(text);
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr);
}

// The key pressed, or the next character of stdin where that is no console; 0 at its end.
wchar_t waitForKey()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        FlushConsoleInputBuffer(input);
        INPUT_RECORD record{};
        DWORD read = 0;
        while (ReadConsoleInputW(input, &record, 1, &read) && read == 1)
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.UnicodeChar)
                return record.Event.KeyEvent.uChar.UnicodeChar;
        return 0;
    }
    char c = 0;
    DWORD read = 0;
    return ReadFile(input, &c, 1, &read, nullptr) && read == 1 ? wchar_t(static_cast<unsigned char>(c)) : 0;
}

std::string reportText(bool open)
{
    std::ostringstream out;
    const auto facts = winports::systemFacts();
    winports::report(out, *facts, open);
    return out.str();
}

} // namespace

int main(int argc, char **argv)
{
    bool open = false, wait = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            write(STD_OUTPUT_HANDLE, kHelp);
            return 0;
        }
        if (argument == "--open") {
            open = true;
        } else if (argument == "--wait") {
            wait = true;
        } else {
            write(STD_ERROR_HANDLE, "torma-ports: unbekanntes Argument „" + argument + "“\nAufruf: torma-ports [--open] [--wait] [--help]\n");
            return 2;
        }
    }
    write(STD_OUTPUT_HANDLE, reportText(open));
    if (!wait)
        return 0;
    if (!open) {
        write(STD_OUTPUT_HANDLE, "\nTaste O: die Anschlüsse jetzt öffnen (wie --open). Eine andere Taste beendet.\n");
        const wchar_t key = waitForKey();
        if (key != L'o' && key != L'O')
            return 0;
        write(STD_OUTPUT_HANDLE, "\n" + reportText(true));
    }
    write(STD_OUTPUT_HANDLE, "\nEine Taste beendet.\n");
    waitForKey();
    return 0;
}
