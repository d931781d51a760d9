// The toolkit's floor for Frequenz's start-up figures: the same twenty controls in the same
// places, faces and texts, written the plain Qt way (stock widgets, frames for the bar and its
// ticks) and with no serial line. scripts/bench.sh starts it beside the program.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

namespace {

// Twips to pixels at 96 dots per inch, the edges rounded as the program rounds them.
int px(int twips)
{
    return (twips + 7) / 15;
}

template <typename W>
W *at(W *w, int left, int top, int width, int height)
{
    w->setGeometry(px(left), px(top), px(left + width) - px(left), px(top + height) - px(top));
    return w;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The face the program shows here, for its buttons and its large texts alike.
    QFont face = QApplication::font();
    face.setFamilies({"Liberation Sans"});
    QApplication::setFont(face);
    QFont large = face;
    large.setPointSize(18);

    QWidget window;
    window.setWindowTitle("Frequenz");
    window.setFixedSize(px(5700), px(4215));

    at(new QLabel("Frequenz:", &window), 360, 240, 1815, 495)->setFont(large);
    auto *frequency = at(new QLineEdit(&window), 2400, 240, 3015, 495);
    frequency->setFont(large);
    frequency->setText("0 Hz");
    auto *check = at(new QCheckBox("Drehzahl:", &window), 120, 840, 1935, 495);
    check->setFont(large);
    auto *speed = at(new QLineEdit(&window), 2400, 960, 3015, 495);
    speed->setFont(large);
    speed->setText("0 U / min");

    auto *frame = at(new QFrame(&window), 360, 1680, 5055, 255);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(2);
    QPalette red = frame->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    frame->setPalette(red);
    auto *bar = at(new QFrame(&window), 360, 1680, 15, 255);
    bar->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette fill = bar->palette();
    fill.setColor(QPalette::Window, QColor(255, 0, 0));
    bar->setPalette(fill);
    bar->setAutoFillBackground(true);
    bar->hide(); // width 0 at start
    for (int i = 0; i < 4; ++i) {
        auto *tick = at(new QFrame(&window), 1360 + 1000 * i, 1680, 15, 360);
        tick->setFrameStyle(QFrame::VLine | QFrame::Plain);
    }

    auto *clear = at(new QPushButton("Anzeigen löschen", &window), 1560, 2280, 2775, 375);
    QObject::connect(clear, &QPushButton::clicked, [&] {
        frequency->clear();
        speed->clear();
    });

    const int places[9][3] = {{840, 2880, 1095}, {1800, 2880, 1095}, {2760, 2880, 975}, {3720, 2880, 975},
                              {840, 3360, 855},  {1800, 3360, 855},  {2760, 3360, 855}, {3720, 3360, 975},
                              {840, 3840, 855}};
    auto *ports = new QButtonGroup(&window);
    for (int i = 0; i < 9; ++i)
        ports->addButton(at(new QRadioButton(QString("COM%1").arg(i + 1), &window), places[i][0], places[i][1],
                            places[i][2], 255),
                         i + 1);
    ports->button(1)->setChecked(true);
    ports->button(1)->setFocus();

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        frequency->setText(" 0 Hz");
        speed->setText(check->isChecked() ? " 0 U / min" : "");
    });
    tick.start(1014);

    window.show();
    return app.exec();
}
