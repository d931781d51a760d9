// The toolkit's floor for the start-up figures: a Qt 6 window of Frequenz's size and title with
// nothing in it, or with --label one label of text in the default face, which is all it takes to
// bring in the toolkit's font set-up.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Frequenz");
    window.setFixedSize(380, 281); // 5700 x 4215 twips at 96 dots per inch
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        (new QLabel("Frequenz:", &window))->setGeometry(24, 16, 121, 33);
    window.show();
    return app.exec();
}
