#include "fatal.h"
#include "frequenz.h"
#include "tormaline.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Frequenz");
    QApplication::setDesktopFileName("frequenz");

    TormaLine line(reportFatalError);
    Frequenz window(line);
    window.load();
    window.show();
    return app.exec();
}
