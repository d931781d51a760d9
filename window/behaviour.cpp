/*
 * Turns the window's events into serial-line calls and shows the outcome on the view. The start-up
 * opens a port, each tick turns two bytes and the held state into texts and a bar width, and
 * closing releases the line. Only the held bytes and the closed flag last between calls.
 */
#include "behaviour.h"

#include "serialline.h"
#include "texts.h"

FrequenzBehaviour::FrequenzBehaviour(SerialLine &line, FrequenzView &view)
    : m_line(line)
    , m_view(view)
{
}

void FrequenzBehaviour::load()
{
    auto opened = m_line.OPENCOM(texts::settingsFor(1));
    if (opened == 0) {
        opened = m_line.OPENCOM(texts::kFallbackSettings);
        // Selecting a button from code runs no click action in either toolkit; it runs here,
        // and opens COM2 once more. Its result does not count for the sequence.
        m_view.selectPort(2);
        portClicked(2);
    }
    // If COM2 fails both times, the user confirms two messages: portClicked's, then this one.
    if (opened == 0)
        m_view.showMessage(texts::kNoPortAvailable);
    switchLinesOn();
    m_view.showBarWidth(0);
}

void FrequenzBehaviour::portClicked(int port)
{
    if (m_line.OPENCOM(texts::settingsFor(port)) == 0)
        m_view.showMessage(texts::portUnavailable(port));
    switchLinesOn();
}

void FrequenzBehaviour::switchLinesOn()
{
    m_line.RTS(1);
    m_line.DTR(1);
}

void FrequenzBehaviour::tick()
{
    // Separate statements fix the order of the reads; as arguments of one call it would be
    // unspecified.
    const std::int16_t first = m_line.READBYTE();
    const std::int16_t second = m_line.READBYTE();
    const TickResult result = evaluateTick(m_held, first, second, m_view.speedShown());
    m_held = result.held;
    m_view.showFrequencyText(result.frequencyText);
    m_view.showSpeedText(result.speedText);
    m_view.showBarWidth(result.barWidth);
}

void FrequenzBehaviour::clearClicked()
{
    m_view.showFrequencyText({});
    m_view.showSpeedText({});
    m_view.showBarWidth(0);
}

void FrequenzBehaviour::unload()
{
    // The Qt window gets here from both closeEvent and its destructor.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_line.CLOSECOM();
}
