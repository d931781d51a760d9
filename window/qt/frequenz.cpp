#include "frequenz.h"

#include "barpainter.h"
#include "layout.h"
#include "serialline.h"
#include "texts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace qtwindow {
namespace {

using layout::ControlId;

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The first face of the layout's list that is installed, picked from the font database once:
// handed the whole list, Qt would look up each missing face through fontconfig's aliases and
// fallbacks, milliseconds at every start.
QString faceFamily()
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (std::string_view face : layout::displayFaces())
            if (installed.contains(qstring(face), Qt::CaseInsensitive))
                return qstring(face);
        return QString(); // none installed: the window's default face
    }();
    return family;
}

QFont displayFont()
{
    QFont font;
    if (!faceFamily().isEmpty())
        font.setFamilies({faceFamily()});
    font.setPointSize(layout::kDisplayPointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QWidget *createControl(const layout::Control &c, QWidget *parent)
{
    const QString text = qstring(c.text);
    switch (c.kind) {
    case layout::ControlKind::Label:
        return new QLabel(text, parent);
    case layout::ControlKind::TextBox:
        return new QLineEdit(parent); // its text once it has its font, so that it is laid out once
    case layout::ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case layout::ControlKind::Button:
        return new QPushButton(text, parent);
    case layout::ControlKind::OptionButton:
        return new QRadioButton(text, parent);
    }
    return nullptr;
}

// A shape of the bar as the tests and assistive technology see it: a child in the shape's place,
// hidden while the shape is empty, that paints nothing; the window paints the whole bar.
QWidget *createShape(const QString &name, QWidget *parent)
{
    auto *shape = new QWidget(parent);
    shape->setObjectName(name);
    shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    return shape;
}

// Places `shape` where the layout puts the shape at 96 dpi, which are Qt's logical pixels.
void placeShape(QWidget *shape, const layout::Shape &s)
{
    const PixelRect &r = s.rect;
    shape->setVisible(r.width > 0 && r.height > 0);
    if (r.width > 0 && r.height > 0)
        shape->setGeometry(r.x, r.y, r.width, r.height);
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
    setWindowTitle(texts::kCaption);
    setFont(windowFont()); // before the controls, which take it from the start
    // The client area; the controls have fixed places, so the window does not grow.
    setFixedSize(twipsToPixels(layout::clientSize().width), twipsToPixels(layout::clientSize().height));
    createControls();
    createBar();
}

Frequenz::~Frequenz()
{
    unload();
}

void Frequenz::createControls()
{
    const QFont display = displayFont();
    QMap<ControlId, QWidget *> made;
    m_ports = new QButtonGroup(this);
    m_ports->setExclusive(true);
    for (const layout::Control &c : layout::controls()) {
        QWidget *control = createControl(c, this);
        control->setObjectName(qstring(c.name));
        const PixelRect r = layout::pixels(c.rect);
        control->setGeometry(r.x, r.y, r.width, r.height);
        if (c.font == layout::ControlFont::Display)
            control->setFont(display);
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            edit->setText(qstring(c.text));
        if (const int port = layout::portOf(int(c.id))) {
            auto *button = static_cast<QRadioButton *>(control);
            m_ports->addButton(button, port);
            m_portButtons[std::size_t(port - 1)] = button;
        }
        made.insert(c.id, control);
    }
    m_frequencyLabel = static_cast<QLabel *>(made.value(ControlId::Label1));
    m_frequencyText = static_cast<QLineEdit *>(made.value(ControlId::Text1));
    m_speedCheck = static_cast<QCheckBox *>(made.value(ControlId::Check1));
    m_speedText = static_cast<QLineEdit *>(made.value(ControlId::Text2));
    m_clearButton = static_cast<QPushButton *>(made.value(ControlId::Command1));

    m_frequencyText->setAccessibleName(texts::kFrequencyName);
    m_frequencyLabel->setBuddy(m_frequencyText);
    m_speedText->setAccessibleName(texts::kSpeedName);
    connect(m_clearButton, &QPushButton::clicked, this, [this] { m_behaviour.clearClicked(); });

    portButton(1)->setChecked(true);
    // A click on the button already selected runs its action again: a port that failed can be
    // tried once more after the adapter is plugged in.
    connect(m_ports, &QButtonGroup::idClicked, this, [this](int port) { m_behaviour.portClicked(port); });

    // The keyboard's way through the window; the label holds a place but never takes focus.
    const auto order = layout::tabOrder();
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(made.value(order[i - 1]), made.value(order[i]));
    // Qt would give the first focus to the first control it created that takes it, not to the
    // first of this order.
    made.value(order.front())->setFocus();

    m_timer = new QTimer(this);
    m_timer->setObjectName("Timer1");
    // A coarse timer may stretch an interval by up to 5 %.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(kTickInterval);
    connect(m_timer, &QTimer::timeout, this, &Frequenz::onTimer);
}

void Frequenz::createBar()
{
    // The frame, the bar and the ticks as the window is created; paintEvent paints them.
    const layout::BarGeometry bar = layout::barGeometry(m_barWidth);
    m_scale = createShape("Shape2", this);
    m_scale->setAccessibleName(texts::kScaleName);
    placeShape(m_scale, bar.frame);
    m_bar = createShape("Shape1", this);
    m_bar->setAccessibleName(texts::kBarName);
    placeShape(m_bar, bar.bar);
    for (std::size_t i = 0; i < m_ticks.size(); ++i) {
        m_ticks[i] = createShape(QStringLiteral("Line1_%1").arg(i), this);
        placeShape(m_ticks[i], bar.ticks[i]);
    }
}

void Frequenz::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBar(painter, m_barWidth, palette().color(QPalette::WindowText));
}

QRadioButton *Frequenz::portButton(int port) const
{
    return m_portButtons[std::size_t(port - 1)];
}

void Frequenz::setMessageHandler(ShowMessage showMessage)
{
    m_showMessage = std::move(showMessage);
}

void Frequenz::showMessageBox(QWidget *parent, const std::string &text)
{
    QMessageBox box(QMessageBox::NoIcon, texts::kCaption, QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

void Frequenz::load()
{
    m_behaviour.load();
    m_timer->start();
}

void Frequenz::onTimer()
{
    m_behaviour.tick();
}

void Frequenz::showFrequencyText(const std::string &text)
{
    m_frequencyText->setText(QString::fromStdString(text));
}

void Frequenz::showSpeedText(const std::string &text)
{
    m_speedText->setText(QString::fromStdString(text));
}

void Frequenz::showBarWidth(int twips)
{
    // Width 0 shows no bar at all, not even its border.
    if (twips == m_barWidth)
        return;
    m_barWidth = twips;
    placeShape(m_bar, layout::barGeometry(twips).bar);
    update(barBand(devicePixelRatioF()));
}

bool Frequenz::speedShown() const
{
    return m_speedCheck->isChecked();
}

void Frequenz::selectPort(int port)
{
    portButton(port)->setChecked(true);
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
    m_timer->stop();
    m_behaviour.unload();
}

} // namespace qtwindow
