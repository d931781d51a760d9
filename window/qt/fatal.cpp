/*
 * Writes the reason to stderr before a modal box can block, then exits with failure.
 */
#include "fatal.h"

#include "texts.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace qtwindow {

void reportFatalError(const std::string &reason)
{
    std::fprintf(stderr, "frequenz: %s %s\n", texts::kLibraryUnavailable, reason.c_str());
    // Widgets need a QApplication; the cast gives null without one, and stderr alone carries the
    // report.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Critical, texts::kCaption, texts::kLibraryUnavailable, QMessageBox::Ok);
        // The loader's own reason, beneath the headline.
        box.setInformativeText(QString::fromStdString(reason));
        box.exec();
    }
    std::exit(EXIT_FAILURE);
}

} // namespace qtwindow
