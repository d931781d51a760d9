/*
 * Writes the reason to stderr, adds a message box only if a QApplication exists, then exits with
 * failure.
 */
#include "fatal.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

void reportFatalError(const std::string &reason)
{
    std::fprintf(stderr, "frequenz: %s\n", reason.c_str());
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMessageBox::critical(nullptr, "Frequenz", QString::fromStdString(reason));
    std::exit(EXIT_FAILURE);
}
