// The program's one window on the Win32 API: its controls created from the layout's table, the bar drawn
// in WM_PAINT, every event handed to FrequenzBehaviour. Places and fonts follow the window's DPI.
#pragma once

#include "behaviour.h"
#include "layout.h"
#include "tickschedule.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <string>

class SerialLine;

namespace win32window {

class Frequenz final : private FrequenzView
{
public:
    Frequenz(SerialLine &line, HINSTANCE instance);
    ~Frequenz() override;
    Frequenz(const Frequenz &) = delete;
    Frequenz &operator=(const Frequenz &) = delete;

    // Creates the window and its controls, hidden; false when Windows refused.
    bool create();
    // The start-up sequence, run before the window is first shown; starts the tick.
    void load();
    void show(int showCommand);
    // The message loop, until the window is closed; the program's exit status.
    int run();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    void layout(int dpi);
    void resizeFrame();
    HFONT fontOf(const layout::Control &c) const;
    void paintBar(HDC dc) const;
    void invalidateBar() const;
    void armTimer(std::chrono::nanoseconds wait);
    void onTimer();
    void onCommand(int commandId, int code);
    bool handleKey(const MSG &message);
    void unload();
    HWND control(int id) const { return GetDlgItem(m_hwnd, id); }

    // FrequenzView
    void showFrequencyText(const std::string &text) override;
    void showSpeedText(const std::string &text) override;
    void showBarWidth(int twips) override;
    bool speedShown() const override;
    void selectPort(int port) override;
    void showMessage(const std::string &text) override;

    HINSTANCE m_instance;
    HWND m_hwnd = nullptr;
    HWND m_lastFocus = nullptr;
    FrequenzBehaviour m_behaviour;
    int m_dpi = 96;
    int m_barWidth = layout::kStartBarLength; // twips, Shape1 before the start-up sequence empties it
    HFONT m_displayFont = nullptr;
    HFONT m_windowFont = nullptr;
    TickSchedule m_schedule{{}, FrequenzBehaviour::kTickInterval};
    bool m_timerRunning = false;
};

} // namespace win32window
