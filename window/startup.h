// Opening the port: the start-up sequence and the action of a port button. Plain C++ on the
// SerialLine interface; the window supplies how a message is shown and how a button is selected.
#pragma once

#include <functional>
#include <string>

class SerialLine;

// Shows a message and returns when the user has confirmed it.
using ShowMessage = std::function<void(const std::string &text)>;

// Opens COM<port>, reports when it did not open, then switches RTS and DTR on either way.
// The port open before is not closed first.
void openPort(SerialLine &line, int port, const ShowMessage &showMessage);

// Opens COM1, else falls back to COM2: selectCom2 selects the COM2 button and runs its action
// (openPort for 2) before the sequence goes on. Reports when neither opened, then switches
// RTS and DTR on.
void openAtStartup(SerialLine &line, const std::function<void()> &selectCom2, const ShowMessage &showMessage);
