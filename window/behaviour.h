// What the window does, without the toolkit: the start-up sequence, the port buttons, the tick,
// the clear button and the closing action, over a SerialLine and a view that each toolkit's
// window implements. Each wiring only forwards its events here and shows what it is told.
#pragma once

#include "reading.h"

#include <chrono>
#include <functional>
#include <string>

class SerialLine;

// Shows a message and returns when the user has confirmed it.
using ShowMessage = std::function<void(const std::string &text)>;

// The window's controls as the behaviour sees them.
class FrequenzView
{
public:
    virtual ~FrequenzView() = default;

    virtual void showFrequencyText(const std::string &text) = 0; // Text1
    virtual void showSpeedText(const std::string &text) = 0;     // Text2
    virtual void showBarWidth(int twips) = 0;                    // Shape1; 0 draws no bar at all
    virtual bool speedShown() const = 0;                         // Check1 is checked
    // Selects the port button without running its action.
    virtual void selectPort(int port) = 0;
    // A modal message; returns when the user has confirmed it.
    virtual void showMessage(const std::string &text) = 0;
};

class FrequenzBehaviour
{
public:
    // A tick reads two bytes in two calls, microseconds apart; TORMA groups calls less than
    // 100 ms apart (Bursts::kGroupGap) as one tick's, so both reads come from one reading, and
    // ticks this far apart never share a group.
    static constexpr std::chrono::milliseconds kTickInterval{1014};

    FrequenzBehaviour(SerialLine &line, FrequenzView &view);

    // The start-up sequence: opens COM1, else falls back to COM2, whose button it selects and
    // whose action it runs before it goes on; reports when neither opened, switches RTS and DTR
    // on, and empties the bar. The window starts its timer afterwards.
    void load();
    // A port button's action: opens COM<port>, reports when it did not open, then switches RTS
    // and DTR on either way. The port open before is not closed first.
    void portClicked(int port);
    // One tick of the measurement cycle: fetches a reading and fills the displays.
    void tick();
    void clearClicked();
    // The closing action: CLOSECOM, once however often the window is closed.
    void unload();

private:
    void switchLinesOn();

    SerialLine &m_line;
    FrequenzView &m_view;
    HeldBytes m_held;
    bool m_unloaded = false;
};
