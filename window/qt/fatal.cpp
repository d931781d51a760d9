#include "fatal.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

void reportFatalError(const std::string &reason)
{
    std::fprintf(stderr, "frequenz: %s\n", reason.c_str());
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Critical, "Frequenz", "Die Bibliothek TORMA kann nicht geladen werden.",
                        QMessageBox::Ok);
        box.setInformativeText(QString::fromStdString(reason));
        box.exec();
    }
    std::exit(EXIT_FAILURE);
}
