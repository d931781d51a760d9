/*
 * Links a SerialLine to the view: load() opens a port and empties the bar, and each tick() turns
 * two bytes into texts and a bar width. The bytes held from one tick go into the next through
 * m_held, which clearing the displays leaves alone. unload() ends the cycle.
 */
#include "behaviour.h"

#include "serialline.h"
#include "startup.h"

FrequenzBehaviour::FrequenzBehaviour(SerialLine &line, FrequenzView &view)
    : m_line(line)
    , m_view(view)
{
}

void FrequenzBehaviour::load()
{
    const ShowMessage showMessage = [this](const std::string &text) { m_view.showMessage(text); };
    openAtStartup(
        m_line,
        [this, &showMessage] {
            // Selecting a button from code runs no click action in either toolkit; it runs here.
            m_view.selectPort(2);
            openPort(m_line, 2, showMessage);
        },
        showMessage);
    m_view.showBarWidth(0);
}

void FrequenzBehaviour::portClicked(int port)
{
    openPort(m_line, port, [this](const std::string &text) { m_view.showMessage(text); });
}

void FrequenzBehaviour::tick()
{
    // Separate statements fix which byte is read first; function arguments have no set order.
    const std::int16_t first = m_line.READBYTE();
    const std::int16_t second = m_line.READBYTE();
    const TickResult result = ::tick(m_held, first, second, m_view.speedShown());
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
    // The Qt window calls this on closing and again from its destructor.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_line.CLOSECOM();
}
