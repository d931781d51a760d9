// The program's one window on Qt Widgets: the frequency and speed displays, the rpm bar, the
// clear button and the nine port buttons, created from the layout's table, every event handed to
// FrequenzBehaviour; the bar painted by the window itself at its DPI. It reaches the serial port
// only through a SerialLine.
#pragma once

#include "behaviour.h"
#include "layout.h"

#include <QWidget>

#include <array>
#include <chrono>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class SerialLine;

namespace qtwindow {

class Frequenz : public QWidget, private FrequenzView
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTickInterval = FrequenzBehaviour::kTickInterval;

    explicit Frequenz(SerialLine &line, QWidget *parent = nullptr);
    ~Frequenz() override;

    // The start-up sequence, run once before the window is first shown: opens the port,
    // empties the bar and starts the measurement cycle.
    void load();

    // The window's own font, which the buttons and message boxes keep: the face of the large
    // texts at the desktop's usual size, so that one face serves the whole program.
    static QFont windowFont();

    // Replaces the modal message box, for tests.
    void setMessageHandler(ShowMessage showMessage);

    // The window's own message box: the text, one OK button, no icon, "Frequenz" as caption.
    static void showMessageBox(QWidget *parent, const std::string &text);

    // One tick of the measurement cycle: fetches a reading and fills the displays.
    void onTimer();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void createControls();
    void createBar();
    void unload();
    QRadioButton *portButton(int port) const;

    // FrequenzView
    void showFrequencyText(const std::string &text) override;
    void showSpeedText(const std::string &text) override;
    void showBarWidth(int twips) override;
    bool speedShown() const override;
    void selectPort(int port) override;
    void showMessage(const std::string &text) override;

    ShowMessage m_showMessage;
    FrequenzBehaviour m_behaviour;

    // The object names are the controls' names: Label1, Text1, Check1, Text2, Command1,
    // Option1 to Option9, Shape2, Shape1, Line1_0 to Line1_3, Timer1.
    QLabel *m_frequencyLabel = nullptr;
    QLineEdit *m_frequencyText = nullptr;
    QCheckBox *m_speedCheck = nullptr;
    QLineEdit *m_speedText = nullptr;
    QPushButton *m_clearButton = nullptr;
    std::array<QRadioButton *, 9> m_portButtons{}; // COM1 to COM9
    QButtonGroup *m_ports = nullptr;
    // The bar's shapes, which paint nothing: the frame, the bar, the ticks.
    QWidget *m_scale = nullptr;
    QWidget *m_bar = nullptr;
    std::array<QWidget *, 4> m_ticks{};
    int m_barWidth = layout::kStartBarLength; // twips; the start-up sequence empties the bar
    QTimer *m_timer = nullptr;
};

} // namespace qtwindow
