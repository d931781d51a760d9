#include "fatal.h"
#include "frequenz.h"
#include "signalend.h"
#include "texts.h"
#include "tormaline.h"

#include <QApplication>

using qtwindow::Frequenz;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(texts::kCaption);
    QApplication::setDesktopFileName(FREQUENZ_APP_ID); // the desktop entry's name, without .desktop
    // Qt lays out each text box's first text in the application's font before the box takes the
    // window's; with the same face there, no second face is loaded at start-up.
    QApplication::setFont(Frequenz::windowFont());

    SignalEnd signalEnd; // before the start-up, whose message boxes a signal ends as well
    TormaLine line(qtwindow::reportFatalError);
    Frequenz window(line);
    window.load();
    int status = 0;
    if (!signalEnd.received()) {
        window.show();
        status = app.exec();
    }
    // After a signal the window is still open; closing it runs the closing action, once.
    window.close();
    return status;
}
