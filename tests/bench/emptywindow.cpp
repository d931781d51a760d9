// The toolkit's floor for the start-up figures: a Qt 6 window of Frequenz's size and title with
// nothing in it, or with --label one label of text (Label1's, in its place) in the default face,
// which is all it takes to bring in the toolkit's font set-up.
#include "layout.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Frequenz");
    window.setFixedSize(twipsToPixels(layout::clientSize().width), twipsToPixels(layout::clientSize().height));
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        const layout::Control &label = layout::control(layout::ControlId::Label1);
        const PixelRect r = layout::pixels(label.rect);
        (new QLabel(QString::fromUtf8(label.text.data(), qsizetype(label.text.size())), &window))
            ->setGeometry(r.x, r.y, r.width, r.height);
    }
    window.show();
    return app.exec();
}
