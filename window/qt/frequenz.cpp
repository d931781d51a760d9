#include "frequenz.h"

#include "serialline.h"
#include "shapewidget.h"
#include "texts.h"
#include "twips.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

constexpr int kBarLeft = 360;
constexpr int kBarTop = 1680;
constexpr int kBarHeight = 255;

// The original face where it exists; else faces of like width, so that every text stays whole
// inside its control. The first one installed is picked from the font database once: handed the
// whole list, Qt would look up each missing face through fontconfig's aliases and fallbacks,
// milliseconds at every start.
QString faceFamily()
{
    static const QString family = [] {
        const QStringList wanted{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial"};
        const QStringList installed = QFontDatabase::families();
        for (const QString &face : wanted)
            if (installed.contains(face, Qt::CaseInsensitive))
                return face;
        return QString(); // none installed: the window's default face
    }();
    return family;
}

QFont displayFont()
{
    QFont font;
    if (!faceFamily().isEmpty())
        font.setFamilies({faceFamily()});
    font.setPointSize(18);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QRect toQRect(const PixelRect &r) { return QRect(r.x, r.y, r.width, r.height); }

template <typename Control>
Control *place(Control *control, const char *name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(toQRect(twipsRect(left, top, width, height)));
    return control;
}

} // namespace

QFont Frequenz::windowFont()
{
    QFont font = QApplication::font();
    if (!faceFamily().isEmpty())
        font.setFamilies({faceFamily()});
    return font;
}

Frequenz::Frequenz(SerialLine &line, QWidget *parent)
    : QWidget(parent)
    , m_showMessage([this](const std::string &text) { showMessageBox(this, text); })
    , m_behaviour(line, *this)
{
    setObjectName("Frequenz");
    setWindowTitle("Frequenz");
    setFont(windowFont()); // before the controls, which take it from the start
    // The client area; the controls have fixed places, so the window does not grow.
    setFixedSize(twipsToPixels(5700), twipsToPixels(4215));
    createControls();
}

Frequenz::~Frequenz()
{
    unload();
}

void Frequenz::createControls()
{
    const QFont font = displayFont();

    Label1 = place(new QLabel("Frequenz:", this), "Label1", 360, 240, 1815, 495);
    Label1->setFont(font);

    // Texts set after the font, so that each is laid out once, in its own face.
    Text1 = place(new QLineEdit(this), "Text1", 2400, 240, 3015, 495);
    Text1->setFont(font);
    Text1->setText("0 Hz");
    Text1->setAccessibleName("Frequenz");
    Label1->setBuddy(Text1);

    Check1 = place(new QCheckBox("Drehzahl:", this), "Check1", 120, 840, 1935, 495);
    Check1->setFont(font);

    Text2 = place(new QLineEdit(this), "Text2", 2400, 960, 3015, 495);
    Text2->setFont(font);
    Text2->setText("0 U / min");
    Text2->setAccessibleName("Drehzahl");

    // Drawn in this order: the frame, the bar over it, the ticks over both.
    Shape2 = place(new ShapeWidget({.filled = false, .fill = {}, .border = QColor(192, 0, 0), .borderWidth = 2}, this),
                   "Shape2", kBarLeft, kBarTop, 5055, kBarHeight);
    Shape2->setAccessibleName("Drehzahlskala");
    Shape1 = place(new ShapeWidget({.filled = true, .fill = QColor(255, 0, 0), .border = {}, .borderWidth = 1}, this),
                   "Shape1", kBarLeft, kBarTop, 15, kBarHeight);
    Shape1->setAccessibleName("Drehzahlbalken");
    // Vertical, from y 1680 to 2040, one pixel (15 twips) wide.
    for (int i = 0; i < 4; ++i) {
        const QByteArray name = "Line1_" + QByteArray::number(i);
        Line1[i] = place(new LineWidget(this), name.constData(), 1360 + 1000 * i, 1680, kTwipsPerPixel, 360);
    }

    Command1 = place(new QPushButton("Anzeigen löschen", this), "Command1", 1560, 2280, 2775, 375);
    connect(Command1, &QPushButton::clicked, this, [this] { m_behaviour.clearClicked(); });

    struct PortButton { int left, top, width; };
    constexpr std::array<PortButton, 9> buttons{{
        {840, 2880, 1095}, {1800, 2880, 1095}, {2760, 2880, 975}, {3720, 2880, 975},
        {840, 3360, 855}, {1800, 3360, 855}, {2760, 3360, 855}, {3720, 3360, 975},
        {840, 3840, 855},
    }};
    m_ports = new QButtonGroup(this);
    m_ports->setExclusive(true);
    for (int port = texts::kFirstPort; port <= texts::kLastPort; ++port) {
        const PortButton &b = buttons[port - 1];
        const QByteArray name = "Option" + QByteArray::number(port);
        auto *button = place(new QRadioButton(QStringLiteral("COM%1").arg(port), this), name.constData(), b.left, b.top,
                             b.width, 255);
        m_ports->addButton(button, port);
        Option[port - 1] = button;
    }
    option(1)->setChecked(true);
    // A click on the button already selected runs its action again: a port that failed can be
    // tried once more after the adapter is plugged in.
    connect(m_ports, &QButtonGroup::idClicked, this, [this](int port) { m_behaviour.portClicked(port); });

    // The keyboard's way through the window; the label holds a place but never takes focus.
    const std::array<QWidget *, 13> tabChain{option(1), option(2), Text1,   option(3), option(5),
                                              option(6), option(7), option(8), option(9), option(4),
                                              Check1,    Text2,     Command1};
    for (std::size_t i = 1; i < tabChain.size(); ++i)
        setTabOrder(tabChain[i - 1], tabChain[i]);
    // Qt would give the first focus to the first control it created that takes it, not to the
    // first of this order.
    tabChain.front()->setFocus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // A coarse timer may stretch an interval by up to 5 %.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kTickInterval);
    connect(Timer1, &QTimer::timeout, this, &Frequenz::onTimer);
}

QRadioButton *Frequenz::option(int port) const
{
    return Option[port - 1];
}

void Frequenz::setMessageHandler(ShowMessage showMessage)
{
    m_showMessage = std::move(showMessage);
}

void Frequenz::showMessageBox(QWidget *parent, const std::string &text)
{
    QMessageBox box(QMessageBox::NoIcon, "Frequenz", QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

void Frequenz::load()
{
    m_behaviour.load();
    Timer1->start();
}

void Frequenz::onTimer()
{
    m_behaviour.tick();
}

void Frequenz::showFrequencyText(const std::string &text)
{
    Text1->setText(QString::fromStdString(text));
}

void Frequenz::showSpeedText(const std::string &text)
{
    Text2->setText(QString::fromStdString(text));
}

void Frequenz::showBarWidth(int twips)
{
    // Width 0 shows no bar at all, not even its border.
    Shape1->setVisible(twips > 0);
    if (twips > 0)
        Shape1->setGeometry(toQRect(twipsRect(kBarLeft, kBarTop, twips, kBarHeight)));
}

bool Frequenz::speedShown() const
{
    return Check1->isChecked();
}

void Frequenz::selectPort(int port)
{
    option(port)->setChecked(true);
}

void Frequenz::showMessage(const std::string &text)
{
    m_showMessage(text);
}

void Frequenz::closeEvent(QCloseEvent *event)
{
    unload();
    event->accept();
}

void Frequenz::unload()
{
    // Stopped first, so that no tick reads a closed port.
    Timer1->stop();
    m_behaviour.unload();
}
