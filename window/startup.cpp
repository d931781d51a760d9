#include "startup.h"

#include "serialline.h"
#include "texts.h"

namespace {

void switchLinesOn(SerialLine &line)
{
    line.RTS(1);
    line.DTR(1);
}

} // namespace

void openPort(SerialLine &line, int port, const ShowMessage &showMessage)
{
    if (line.OPENCOM(texts::settingsFor(port)) == 0)
        showMessage(texts::portUnavailable(port));
    switchLinesOn(line);
}

void openAtStartup(SerialLine &line, const std::function<void()> &selectCom2, const ShowMessage &showMessage)
{
    auto opened = line.OPENCOM(texts::settingsFor(1));
    if (opened == 0) {
        opened = line.OPENCOM(texts::kFallbackSettings);
        // The COM2 button's own action opens COM2 once more; its result does not count here.
        selectCom2();
    }
    if (opened == 0)
        showMessage(texts::kNoPortAvailable);
    switchLinesOn(line);
}
