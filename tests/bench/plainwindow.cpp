// The toolkit's floor for Frequenz's start-up figures: the same twenty controls of the layout's
// table in the same places, faces and texts, written the plain Qt way (stock widgets, frames for
// the bar and its ticks) and with no serial line. scripts/bench.sh starts it beside the program.
#include "layout.h"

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

template <typename W>
W *at(W *w, const PixelRect &r)
{
    w->setGeometry(r.x, r.y, r.width, r.height);
    return w;
}

QString text(const layout::Control &c)
{
    return QString::fromUtf8(c.text.data(), qsizetype(c.text.size()));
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
    large.setPointSize(layout::kDisplayPointSize);

    QWidget window;
    window.setWindowTitle("Frequenz");
    window.setFixedSize(twipsToPixels(layout::clientSize().width), twipsToPixels(layout::clientSize().height));

    QLineEdit *frequency = nullptr;
    QLineEdit *speed = nullptr;
    QCheckBox *check = nullptr;
    QPushButton *clear = nullptr;
    auto *ports = new QButtonGroup(&window);
    for (const layout::Control &c : layout::controls()) {
        const PixelRect r = layout::pixels(c.rect);
        QWidget *w = nullptr;
        switch (c.kind) {
        case layout::ControlKind::Label:
            w = at(new QLabel(text(c), &window), r);
            break;
        case layout::ControlKind::TextBox:
            w = (c.id == layout::ControlId::Text1 ? frequency : speed) = at(new QLineEdit(&window), r);
            break;
        case layout::ControlKind::CheckBox:
            w = check = at(new QCheckBox(text(c), &window), r);
            break;
        case layout::ControlKind::Button:
            w = clear = at(new QPushButton(text(c), &window), r);
            break;
        case layout::ControlKind::OptionButton:
            w = at(new QRadioButton(text(c), &window), r);
            ports->addButton(static_cast<QRadioButton *>(w), layout::portOf(int(c.id)));
            break;
        }
        if (c.font == layout::ControlFont::Display)
            w->setFont(large);
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            edit->setText(text(c)); // after the font, so that it is laid out once
    }

    const layout::BarGeometry geometry = layout::barGeometry(layout::kStartBarLength);
    auto *frame = at(new QFrame(&window), geometry.frame.rect);
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(geometry.frame.border);
    QPalette red = frame->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    frame->setPalette(red);
    auto *bar = at(new QFrame(&window), geometry.bar.rect);
    bar->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette fill = bar->palette();
    fill.setColor(QPalette::Window, QColor(255, 0, 0));
    bar->setPalette(fill);
    bar->setAutoFillBackground(true);
    bar->hide(); // width 0 at start
    for (const layout::Shape &line : geometry.ticks)
        at(new QFrame(&window), line.rect)->setFrameStyle(QFrame::VLine | QFrame::Plain);

    QObject::connect(clear, &QPushButton::clicked, [&] {
        frequency->clear();
        speed->clear();
    });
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
