// The window with a fake serial line: start-up, port buttons, closing, the measurement cycle,
// and how the window looks (places, texts, fonts, keyboard order, colours).
#include "fakeline.h"
#include "frequenz.h"
#include "startupcases.h"

#include <QtTest>
#include <QtWidgets>

using qtwindow::Frequenz;

namespace {

// One window on its own fake line for a test function. The window's messages go into the line's
// log, so a single comparison checks the order of messages and serial calls. Construction opens
// nothing by itself: a test calls load() when it wants the start-up, and leaves it out to see the
// window as it was built.
struct Fixture
{
    explicit Fixture(QList<std::int16_t> openResults = {})
    {
        // Set only after the window has been constructed, since members are built before this body
        // runs. That is early enough because the opens come with load(), which the tests call
        // later.
        line.openResults = openResults;
        window.setMessageHandler(line.messages());
    }
    template <typename T = QWidget>
    T *control(const QString &name) const
    {
        // Controls are looked up by object name and type, so the names are part of what these
        // tests hold fixed. QVERIFY cannot be used here, as it returns without a value; qFatal
        // ends the run instead of handing a null pointer to the caller.
        T *found = window.findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QString text(const QString &name) const { return control<QLineEdit>(name)->text(); }
    // The lowest number among the checked port buttons, or 0 when none is checked.
    int checkedPort() const
    {
        for (int n = 1; n <= 9; ++n)
            if (control<QRadioButton>(QStringLiteral("Option%1").arg(n))->isChecked())
                return n;
        return 0;
    }
    // The click is delivered to the control directly, so it also works while the window is not
    // shown, as in most tests here.
    void click(const QString &name) const { QTest::mouseClick(control(name), Qt::LeftButton); }

    // Must stay declared before the window, which holds on to it: members are destroyed in reverse
    // order, so the line is still there when the window goes.
    FakeLine line;
    Frequenz window{line};
};

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

// Each test builds its own window, so no state passes from one row to the next. Ticks are made by
// calling onTimer() directly rather than by waiting for Timer1, which makes the number of readings
// taken exact.
class TestFrequenz : public QObject
{
    Q_OBJECT
private slots:
    // The window's own view of start-up: the port button checked, the bar hidden, the timer.
    void startsUp_data()
    {
        QTest::addColumn<StartupCase>("startup");
        for (const StartupCase &c : startupCases())
            QTest::newRow(c.name) << c;
    }
    void startsUp()
    {
        QFETCH(StartupCase, startup);
        Fixture f(startup.openResults);
        f.window.load();
        QCOMPARE(f.line.log, lineLogOf(startup.log));
        QCOMPARE(f.checkedPort(), startup.selected);
        // isVisibleTo() asks whether the bar would show if the window did. isVisible() would be
        // false for any control here, because this window is never shown, and so would prove
        // nothing.
        QVERIFY(!f.control("Shape1")->isVisibleTo(&f.window)); // bar width 0
        auto *timer = f.window.findChild<QTimer *>("Timer1");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1014);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    }

    void picksPort_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<std::int16_t>("result");
        QTest::addColumn<QStringList>("expected");
        // COM1 is left out of the loop because the start-up has already selected it; it has its
        // own row below, which shows that a click on the selected button opens the port again.
        for (int n = 2; n <= 9; ++n)
            QTest::addRow("COM%d while COM1 is open", n)
                << n << std::int16_t(1) << (QStringList{opencom(QStringLiteral("COM%1:9600,N,8,1").arg(n))} + kLinesOn);
        QTest::newRow("COM1 again, already selected") << 1 << std::int16_t(1)
                                                      << (QStringList{opencom("COM1:9600,N,8,1")} + kLinesOn);
        // A failed open adds the message right after the OPENCOM, and the calls of kLinesOn still
        // follow it.
        QTest::newRow("COM5 does not open") << 5 << std::int16_t(0)
                                            << (QStringList{opencom("COM5:9600,N,8,1"), "message COM5 nicht verfügbar"}
                                                + kLinesOn);
    }
    void picksPort()
    {
        QFETCH(int, port);
        QFETCH(std::int16_t, result);
        Fixture f;
        f.window.load();
        // Drops the calls made by load(), so that the log compared below holds only what the click
        // caused. The result for the click's open is likewise set only now, or the start-up would
        // have used it.
        f.line.log.clear();
        f.line.openResults = {result};
        f.click(QStringLiteral("Option%1").arg(port));
        QTEST(f.line.log, "expected"); // no CLOSECOM before the open
        QCOMPARE(f.checkedPort(), port); // also when the open failed
    }

    void closesPortOnceWhenClosed_data()
    {
        QTest::addColumn<QList<std::int16_t>>("openResults");
        QTest::newRow("a port is open") << QList<std::int16_t>{1};
        // CLOSECOM is expected in this row too: closing the window does not depend on an open
        // having succeeded.
        QTest::newRow("no port ever opened") << QList<std::int16_t>{0, 0, 0};
    }
    void closesPortOnceWhenClosed()
    {
        QFETCH(QList<std::int16_t>, openResults);
        FakeLine line;
        line.openResults = openResults;
        // Held by pointer instead of in a Fixture, so that the window can be destroyed while the
        // line lives on and its log can still be counted.
        auto window = std::make_unique<Frequenz>(line);
        window->setMessageHandler(line.messages());
        window->load();
        window->show();
        QVERIFY(window->close()); // never refused
        QCOMPARE(line.log.count("CLOSECOM"), 1);
        QCOMPARE(line.log.last(), QString("CLOSECOM"));
        // A timer still running would read from the port after its CLOSECOM.
        QVERIFY(!window->findChild<QTimer *>("Timer1")->isActive());
        window.reset(); // destroying the closed window does not close a second time
        QCOMPARE(line.log.count("CLOSECOM"), 1);
    }

    // Follows the reading through four ticks: speed off, speed on with the bytes held, a speed
    // beyond the scale, and speed off again. The check box is looked at only during a tick, so
    // after each click the old display is checked first and the new one after onTimer().
    void showsReadingAtTick()
    {
        Fixture f;
        f.window.load();
        f.line.log.clear();
        // The high byte comes first: 0 * 256 + 10 = 10 Hz, which is 10 * 60 = 600 U / min once the
        // speed is switched on.
        f.line.readResults = {0, 10};
        f.window.onTimer();
        QCOMPARE(f.line.log, (QStringList{"READBYTE", "READBYTE"}));
        QCOMPARE(f.text("Text1"), QString(" 10 Hz"));
        QCOMPARE(f.text("Text2"), QString()); // unchecked: "0 U / min" gives way to nothing
        QVERIFY(!f.control("Shape1")->isVisibleTo(&f.window));

        f.click("Check1");
        QCOMPARE(f.text("Text2"), QString()); // the box changes nothing at once
        f.window.onTimer();                    // nothing new: the held bytes show again
        QCOMPARE(f.text("Text1"), QString(" 10 Hz"));
        QCOMPARE(f.text("Text2"), QString(" 600 U / min"));
        QVERIFY(f.control("Shape1")->isVisibleTo(&f.window));
        // At 15 twips to the pixel, 600 twips are 40 px. The bar's length in twips equals the
        // speed shown.
        QCOMPARE(f.control("Shape1")->geometry(), QRect(24, 112, 40, 17)); // 600 twips

        // 1 * 256 + 0 = 256 Hz would be 15360 U / min, but text and bar both stop at 5000. The bar
        // is then 5000 / 15 = 333 px, which still fits in the 337 px of the frame.
        f.line.readResults = {1, 0};
        f.window.onTimer();
        QCOMPARE(f.text("Text2"), QString(" 5000 U / min"));
        QCOMPARE(f.control("Shape1")->geometry(), QRect(24, 112, 333, 17)); // 5000 twips

        f.click("Check1");
        QCOMPARE(f.text("Text2"), QString(" 5000 U / min"));
        QVERIFY(f.control("Shape1")->isVisibleTo(&f.window));
        f.window.onTimer();
        QCOMPARE(f.text("Text2"), QString());
        QVERIFY(!f.control("Shape1")->isVisibleTo(&f.window));
    }

    void clearsUntilNextTick()
    {
        Fixture f;
        f.window.load();
        f.click("Check1");
        f.line.readResults = {0, 10};
        f.window.onTimer();
        // Emptied after the first tick so that the check after the click sees only calls made by
        // the clearing.
        f.line.log.clear();
        f.click("Command1");
        QCOMPARE(f.text("Text1"), QString());
        QCOMPARE(f.text("Text2"), QString());
        QVERIFY(!f.control("Shape1")->isVisibleTo(&f.window));
        QVERIFY(f.line.log.isEmpty()); // clearing touches neither the line nor the held bytes
        // No new bytes were given to the line, so what reappears comes from the bytes the window
        // holds. The speed and the bar return as well, which shows that clearing leaves Check1
        // checked.
        f.window.onTimer();
        QCOMPARE(f.text("Text1"), QString(" 10 Hz"));
        QCOMPARE(f.text("Text2"), QString(" 600 U / min"));
        QVERIFY(f.control("Shape1")->isVisibleTo(&f.window));
    }

    // The state before load(): the start texts have no leading space, unlike those written at a
    // tick, and the bar is 1 px wide.
    void placesControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("pixels");
        QTest::addColumn<QString>("startText");
        QTest::newRow("Label1") << "Label1" << QRect(24, 16, 121, 33) << "Frequenz:";
        QTest::newRow("Text1") << "Text1" << QRect(160, 16, 201, 33) << "0 Hz";
        QTest::newRow("Check1") << "Check1" << QRect(8, 56, 129, 33) << "Drehzahl:";
        QTest::newRow("Text2") << "Text2" << QRect(160, 64, 201, 33) << "0 U / min";
        QTest::newRow("Shape2") << "Shape2" << QRect(24, 112, 337, 17) << "";
        QTest::newRow("Shape1") << "Shape1" << QRect(24, 112, 1, 17) << "";
        // The tick marks stand at 1360 + 1000 n twips, which is 1000 n to the right of the bar's
        // left edge at 360. Divided by 15 and rounded, that gives 91, 157, 224 and 291, so the
        // gaps are 66 or 67 px.
        QTest::newRow("Line1(0)") << "Line1_0" << QRect(91, 112, 1, 24) << "";
        QTest::newRow("Line1(1)") << "Line1_1" << QRect(157, 112, 1, 24) << "";
        QTest::newRow("Line1(2)") << "Line1_2" << QRect(224, 112, 1, 24) << "";
        QTest::newRow("Line1(3)") << "Line1_3" << QRect(291, 112, 1, 24) << "";
        QTest::newRow("Command1") << "Command1" << QRect(104, 152, 185, 25) << "Anzeigen löschen";
        QTest::newRow("Option1") << "Option1" << QRect(56, 192, 73, 17) << "COM1";
        QTest::newRow("Option2") << "Option2" << QRect(120, 192, 73, 17) << "COM2";
        QTest::newRow("Option3") << "Option3" << QRect(184, 192, 65, 17) << "COM3";
        QTest::newRow("Option4") << "Option4" << QRect(248, 192, 65, 17) << "COM4";
        QTest::newRow("Option5") << "Option5" << QRect(56, 224, 57, 17) << "COM5";
        QTest::newRow("Option6") << "Option6" << QRect(120, 224, 57, 17) << "COM6";
        QTest::newRow("Option7") << "Option7" << QRect(184, 224, 57, 17) << "COM7";
        QTest::newRow("Option8") << "Option8" << QRect(248, 224, 65, 17) << "COM8";
        QTest::newRow("Option9") << "Option9" << QRect(56, 256, 57, 17) << "COM9";
    }
    void placesControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, startText);
        Fixture f;
        QCOMPARE(f.window.windowTitle(), QString("Frequenz"));
        QCOMPARE(f.window.size(), QSize(380, 281));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(f.window.minimumSize(), f.window.maximumSize());
        QWidget *control = f.control(name);
        QTEST(control->geometry(), "pixels");
        // Stays empty for the shapes and lines, which are none of the three kinds below; a null
        // QString compares equal to the empty text in their rows.
        QString text;
        if (auto *label = qobject_cast<QLabel *>(control))
            text = label->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            text = edit->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            text = button->text();
        QCOMPARE(text, startText);
    }

    void startsWithCom1AloneSelectedInOneGroup()
    {
        Fixture f;
        QCOMPARE(f.checkedPort(), 1);
        QVERIFY(!f.control<QCheckBox>("Check1")->isChecked());
        f.click("Option7");
        QCOMPARE(f.checkedPort(), 7);
        QCOMPARE(f.control<QRadioButton>("Option1")->isChecked(), false);
    }

    void fitsEveryLargeText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << "Label1" << "Frequenz:";
        QTest::newRow("Check1") << "Check1" << "Drehzahl:";
        // Two bytes of 255 give 255 * 256 + 255 = 65535, the most a reading can hold.
        QTest::newRow("Text1, largest reading") << "Text1" << " 65535 Hz";
        QTest::newRow("Text2, largest speed") << "Text2" << " 5000 U / min";
    }
    void fitsEveryLargeText()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Fixture f;
        QWidget *control = f.control(name);
        const QFont font = control->font();
        QCOMPARE(font.pointSize(), 18);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());
        const QString family = QFontInfo(font).family();
        // QFontInfo tells which face is really used. If none of the listed ones were installed,
        // the widths below would be measured on some substitute and say nothing about the intended
        // look.
        QVERIFY2(font.families().contains(family), qPrintable("no listed face is installed, got " + family));

        const QFontMetrics metrics(font);
        QRect room = control->contentsRect();
        // The indicator takes part of a check box's width, and how much depends on the style, so
        // the style is asked for the room left to the text.
        if (auto *box = qobject_cast<QCheckBox *>(control)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        } else if (qobject_cast<QLineEdit *>(control)) {
            room = room.adjusted(4, 2, -4, -2); // frame and the line edit's own margins
        }
        QVERIFY2(metrics.horizontalAdvance(text) <= room.width(),
                 qPrintable(QString("%1 px of text in %2 px").arg(metrics.horizontalAdvance(text)).arg(room.width())));
        // The height is compared with the whole control, not with the room worked out above.
        QVERIFY2(metrics.ascent() + metrics.descent() <= control->height(),
                 qPrintable(QString("%1 px high in %2 px").arg(metrics.ascent() + metrics.descent()).arg(control->height())));
    }

    void movesFocusInTabOrder()
    {
        Fixture f;
        const QStringList expected{"Option1", "Option2", "Text1",  "Option3", "Option5", "Option6", "Option7",
                                   "Option8", "Option9", "Option4", "Check1", "Text2",   "Command1"};
        QStringList chain;
        QWidget *w = f.control("Option1");
        // The focus chain is a ring through the window's widgets, including those Tab passes over,
        // which are filtered out. The test comes at the end of the loop because the walk starts on
        // the very control that ends it; the limit of 40 names stops a chain that keeps finding
        // stops without coming back.
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != f.control("Option1") && chain.size() < 40);
        QCOMPARE(chain, expected);
        QCOMPARE(f.control("Label1")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(f.control("Text1")->accessibleName(), QString("Frequenz"));
        QCOMPARE(f.control("Text2")->accessibleName(), QString("Drehzahl"));
    }

    // The first control of the keyboard's way takes the focus when the window first shows,
    // whichever port the start-up selected.
    void startsWithFocusOnCom1_data()
    {
        QTest::addColumn<QList<std::int16_t>>("openResults");
        QTest::newRow("COM1 opens") << QList<std::int16_t>{1};
        // The first open fails and the selection moves on to COM2, yet the focus must still start
        // on Option1.
        QTest::newRow("COM1 fails, COM2 selected") << QList<std::int16_t>{0, 1, 1};
    }
    void startsWithFocusOnCom1()
    {
        QFETCH(QList<std::int16_t>, openResults);
        Fixture f(openResults);
        f.window.load();
        f.window.show();
        // Until the window is active the application has no focus widget, and the checks below
        // would have nothing to look at.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("Option1"));
        // The port buttons are one stop, as radio buttons are: Tab leaves them for the next
        // control of the order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Option2 lies between these two in the focus chain, so reaching Text1 shows that the
        // group was left in one step.
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("Text1"));
    }

    void paintsFrameTicksAndBar()
    {
        Fixture f;
        f.window.load();
        const QColor text = f.window.palette().color(QPalette::WindowText);
        const QColor background = f.window.palette().color(QPalette::Window);
        const QColor frame(192, 0, 0);
        const QColor red(255, 0, 0);

        // grab() draws the window without showing it. The image is in device pixels, so the
        // coordinates match those of placesControls() only at a scale of 1.
        QImage image = f.window.grab().toImage();
        const int mid = 120; // a row through the middle of the bar
        QCOMPARE(pixel(image, 24, mid), frame); // the frame is 2 px wide, inside its rectangle
        QCOMPARE(pixel(image, 25, mid), frame);
        QCOMPARE(pixel(image, 26, mid), background); // no bar at width 0
        // The frame starts at 24 and is 337 px wide, so its last column is 24 + 337 - 1 = 360; its
        // rows run from 112 to 128 in the same way.
        QCOMPARE(pixel(image, 359, mid), frame);
        QCOMPARE(pixel(image, 360, mid), frame);
        QCOMPARE(pixel(image, 200, 112), frame);
        QCOMPARE(pixel(image, 200, 128), frame);
        for (int x : {91, 157, 224, 291}) {
            // The ticks are 24 px high from 112, so they end at row 135; row 132 is clear of the
            // frame, which ends at 128.
            QCOMPARE(pixel(image, x, 132), text); // ticks reach below the frame
            QCOMPARE(pixel(image, x + 1, 132), background);
        }

        f.click("Check1");
        f.line.readResults = {0, 10};
        f.window.onTimer();
        image = f.window.grab().toImage();
        // The same pixel had the frame's colour before the reading: the bar is painted over the
        // frame.
        QCOMPARE(pixel(image, 24, mid), text); // the bar's thin border
        for (int x = 25; x < 63; ++x)
            QCOMPARE(pixel(image, x, mid), red);
        QCOMPARE(pixel(image, 63, mid), text);
        QCOMPARE(pixel(image, 64, mid), background); // 40 pixels of bar, not one more
    }

    // At 144 dpi the bar is painted for 144 dpi, not scaled up from 96: each tick 2 px wide.
    void paintsTheBarAt144Dpi()
    {
        Fixture f;
        f.window.load();
        f.click("Check1");
        f.line.readResults = {0, 10};
        f.window.onTimer();
        const QColor text = f.window.palette().color(QPalette::WindowText);
        const QColor background = f.window.palette().color(QPalette::Window);
        const QColor frame(192, 0, 0);
        const QColor red(255, 0, 0);

        // At 144 dpi a pixel is 1440 / 144 = 10 twips, so the positions below are twips divided by
        // ten. The height of 421.5 px is rounded up to 422.
        QImage image(570, 422, QImage::Format_RGB32); // 5700 x 4215 twips at 144 dpi
        // A colour the window does not use, so that a pixel left unpainted cannot pass for
        // background.
        image.fill(Qt::blue);
        // Has to be set before render(), which takes the scale of its painting from the image.
        image.setDevicePixelRatio(1.5);
        f.window.render(&image);
        const int mid = 180;   // 1680 twips down: 168, the frame 26 px high
        const int below = 200; // under the frame (168 to 193), above the ticks' end (203)
        for (int x : {136, 236, 336, 436}) { // 1360 + 1000 n twips
            QCOMPARE(pixel(image, x - 1, below), background);
            QCOMPARE(pixel(image, x, below), text);
            QCOMPARE(pixel(image, x + 1, below), text);
            QCOMPARE(pixel(image, x + 2, below), background);
        }
        QCOMPARE(pixel(image, 136, 203), text);
        QCOMPARE(pixel(image, 136, 204), background);
        // The bar starts at 360 twips, pixel 36, and its 60 pixels end at 95. With a border of one
        // pixel at each end, the red runs from 37 to 94.
        QCOMPARE(pixel(image, 36, mid), text); // the bar's border stays one pixel
        QCOMPARE(pixel(image, 37, mid), red);
        QCOMPARE(pixel(image, 94, mid), red);
        QCOMPARE(pixel(image, 95, mid), text);
        QCOMPARE(pixel(image, 96, mid), background); // 600 twips: 60 pixels
        QCOMPARE(pixel(image, 538, mid), background);
        for (int x : {539, 540, 541}) // the frame's 3 px on the right, 5415 twips its right edge
            QCOMPARE(pixel(image, x, mid), frame);
        QCOMPARE(pixel(image, 542, mid), background);
        // The frame's upper edge is 3 px thick as well, rows 168 to 170. Column 300 lies between
        // the ticks at 236 and 336 and beyond the bar's end, so nothing else covers it.
        QCOMPARE(pixel(image, 300, 168), frame);
        QCOMPARE(pixel(image, 300, 170), frame);
        QCOMPARE(pixel(image, 300, 171), background);
    }
};

// Makes the QApplication that widgets need before any of them can be constructed.
QTEST_MAIN(TestFrequenz)
#include "tst_frequenz.moc"
