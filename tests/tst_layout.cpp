// The layout without a toolkit: the bar's shapes in pixels at 96 and 144 dpi, what its painter
// fills and in which colours, the displays' widest texts, and the keyboard's order.
#include "layout.h"
#include "reading.h"
#include "texts.h"

#include <QtTest>

#include <set>
#include <vector>

namespace {

using layout::Colour;

// QtTest can compare and print a QRect, so pixel rectangles are converted before they are checked.
QRect qrect(const PixelRect &r)
{
    return QRect(r.x, r.y, r.width, r.height);
}

// The client area as painted by the bar's painter: one colour a pixel, 0 where nothing is.
class Raster
{
public:
    // The size is the form's client area, converted from twips at the given dpi; each pixel starts
    // at 0, unpainted.
    explicit Raster(int dpi)
        : m_width(twipsToPixels(layout::clientSize().width, dpi))
        , m_height(twipsToPixels(layout::clientSize().height, dpi))
        , m_pixels(std::size_t(m_width * m_height), 0)
    {
    }
    // A later stroke overwrites an earlier one, so the final pixels reveal the painting order. The
    // rectangle must lie inside the client area, as the index is not checked.
    void paint(const layout::Stroke &s)
    {
        // Right and bottom edges are exclusive: x 24 with width 40 fills 24 to 63. The colour is
        // stored plus one, which keeps an enumerator of value 0 apart from an unpainted pixel.
        for (int y = s.rect.y; y < s.rect.y + s.rect.height; ++y)
            for (int x = s.rect.x; x < s.rect.x + s.rect.width; ++x)
                m_pixels[std::size_t(y * m_width + x)] = int(s.colour) + 1;
    }
    // The colour at x, y; -1 where nothing was painted.
    int at(int x, int y) const { return m_pixels[std::size_t(y * m_width + x)] - 1; }

private:
    // Width and height must stay declared before m_pixels: members are initialised in declaration
    // order, and its size is computed from both.
    int m_width;
    int m_height;
    std::vector<int> m_pixels;
};

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot of the same name ending
// in _data, if there is one.
class TestLayout : public QObject
{
    Q_OBJECT
private slots:
    void placesTheBar_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("frameBorder");
        QTest::addColumn<QRect>("bar");
        QTest::addColumn<QList<QRect>>("ticks");
        // A pixel is 15 twips at 96 dpi and 10 at 144. Ticks 1000 twips apart, the first at 1360,
        // give 1360 / 15 = 90.67, so 91, and 1360 / 10 = 136.
        const QList<QRect> ticks96{{91, 112, 1, 24}, {157, 112, 1, 24}, {224, 112, 1, 24}, {291, 112, 1, 24}};
        const QList<QRect> ticks144{{136, 168, 2, 36}, {236, 168, 2, 36}, {336, 168, 2, 36}, {436, 168, 2, 36}};
        // At speed 0 the bar is expected to be a null rectangle, while the frame and ticks stay.
        QTest::newRow("no bar at 96 dpi") << 96 << 0 << QRect(24, 112, 337, 17) << 2 << QRect() << ticks96;
        QTest::newRow("as created, 15 twips") << 96 << 15 << QRect(24, 112, 337, 17) << 2 << QRect(24, 112, 1, 17)
                                              << ticks96;
        // The bar grows by one twip per rpm: 600 / 15 = 40 pixels here, 600 / 10 = 60 at 144 dpi.
        QTest::newRow("600 rpm at 96 dpi") << 96 << 600 << QRect(24, 112, 337, 17) << 2 << QRect(24, 112, 40, 17)
                                           << ticks96;
        // 5000 / 15 = 333.3 gives 333 pixels, which ends 4 short of the frame's 337.
        QTest::newRow("5000 rpm at 96 dpi") << 96 << 5000 << QRect(24, 112, 337, 17) << 2 << QRect(24, 112, 333, 17)
                                            << ticks96;
        QTest::newRow("600 rpm at 144 dpi") << 144 << 600 << QRect(36, 168, 506, 26) << 3 << QRect(36, 168, 60, 26)
                                            << ticks144;
        QTest::newRow("5000 rpm at 144 dpi") << 144 << 5000 << QRect(36, 168, 506, 26) << 3
                                             << QRect(36, 168, 500, 26) << ticks144;
    }
    void placesTheBar()
    {
        QFETCH(int, dpi);
        QFETCH(int, speed);
        QFETCH(QList<QRect>, ticks);
        const layout::BarGeometry g = layout::barGeometry(speed, dpi);
        // QTEST fetches the expected value from the named column itself, so these columns need no
        // QFETCH.
        QTEST(qrect(g.frame.rect), "frame");
        QTEST(g.frame.border, "frameBorder");
        QCOMPARE(g.bar.border, 1); // one pixel at every DPI
        // An empty rectangle that still has a position or height differs from QRect(), so any
        // empty bar is reduced to the null one first.
        QTEST(qrect(g.bar.rect).isEmpty() ? QRect() : qrect(g.bar.rect), "bar");
        for (std::size_t i = 0; i < g.ticks.size(); ++i)
            QCOMPARE(qrect(g.ticks[i].rect), ticks[qsizetype(i)]);
    }

    void paintsFrameBarAndTicksInOrder_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("speed");
        // Pixels along the bar's middle row: x, and what is there (-1 nothing).
        QTest::addColumn<QList<QPoint>>("row");
        // One scan line serves all points of a row: 120 crosses the frame (112 to 128), 132 only
        // the ticks (112 to 135).
        QTest::addColumn<int>("y");
        const int frame = int(Colour::Frame), fill = int(Colour::Fill), text = int(Colour::WindowText);
        // The frame covers x 24 to 360; its 2 pixel border leaves 26 to 358 unpainted when there
        // is no bar.
        QTest::newRow("no bar") << 96 << 0 << QList<QPoint>{{23, -1}, {24, frame}, {25, frame}, {26, -1}, {359, frame}, {360, frame}, {361, -1}} << 120;
        // The 40 pixel bar covers 24 to 63, outlined in the window text colour, and hides the
        // frame's left border.
        QTest::newRow("600 rpm") << 96 << 600
                                 << QList<QPoint>{{24, text}, {25, fill}, {62, fill}, {63, text}, {64, -1}, {91, text}} << 120;
        QTest::newRow("600 rpm at 144 dpi")
            << 144 << 600
            << QList<QPoint>{{36, text}, {37, fill}, {94, fill}, {95, text}, {96, -1}, {136, text}, {137, text}, {138, -1},
                             {538, -1}, {539, frame}, {541, frame}, {542, -1}}
            << 180;
        // The ticks reach below the frame, and are painted over the bar.
        QTest::newRow("ticks below the frame") << 96 << 5000 << QList<QPoint>{{91, text}, {92, -1}, {291, text}} << 132;
        // The full bar reaches x 356, so the tick at 91 has fill on both sides and would vanish if
        // the bar were painted after it.
        QTest::newRow("a tick over the bar") << 96 << 5000 << QList<QPoint>{{90, fill}, {91, text}, {92, fill}} << 120;
    }
    void paintsFrameBarAndTicksInOrder()
    {
        QFETCH(int, dpi);
        QFETCH(int, speed);
        QFETCH(QList<QPoint>, row);
        QFETCH(int, y);
        Raster raster(dpi);
        layout::paintBar(layout::barGeometry(speed, dpi), [&](const layout::Stroke &s) { raster.paint(s); });
        for (const QPoint &p : row)
            QVERIFY2(raster.at(p.x(), y) == p.y(),
                     qPrintable(QString("x %1: %2, not %3").arg(p.x()).arg(raster.at(p.x(), y)).arg(p.y())));
    }

    void mapsEachColour_data()
    {
        // Colours as 0xRRGGBB.
        QTest::addColumn<int>("colour");
        QTest::addColumn<uint>("windowText");
        QTest::addColumn<uint>("expected");
        QTest::newRow("frame, dark red") << int(Colour::Frame) << 0x000000u << 0xC00000u;
        QTest::newRow("fill, red") << int(Colour::Fill) << 0x000000u << 0xFF0000u;
        QTest::newRow("window text, black") << int(Colour::WindowText) << 0x000000u << 0x000000u;
        // The three channels differ, so swapping any two of them would fail this row.
        QTest::newRow("window text, as the desktop has it") << int(Colour::WindowText) << 0x0C2238u << 0x0C2238u;
        QTest::newRow("the frame whatever the window text") << int(Colour::Frame) << 0x0C2238u << 0xC00000u;
    }
    void mapsEachColour()
    {
        QFETCH(int, colour);
        QFETCH(uint, windowText);
        // The shift binds tighter than the mask: 0x0C2238 >> 8 & 0xFF is 0x22. Red is not masked,
        // so the top byte must be zero.
        const layout::Rgb text{int(windowText >> 16), int(windowText >> 8 & 0xFF), int(windowText & 0xFF)};
        const layout::Rgb c = layout::rgb(Colour(colour), text);
        QTEST(uint(c.red << 16 | c.green << 8 | c.blue), "expected");
    }

    // The widest texts the displays' font is fitted to are those of the largest reading, two
    // bytes of 255, and of the speed it gives.
    void knowsTheDisplaysWidestTexts()
    {
        // This is 65535, the highest value two bytes can hold.
        const int largest = 255 * 256 + 255;
        QCOMPARE(std::string(layout::control(layout::ControlId::Text1).widestText), texts::frequencyText(largest));
        QCOMPARE(std::string(layout::control(layout::ControlId::Text2).widestText),
                 texts::speedText(speedFor(largest)));
        // Every other control must leave its widest text empty.
        for (const layout::Control &c : layout::controls())
            if (c.id != layout::ControlId::Text1 && c.id != layout::ControlId::Text2)
                QVERIFY2(c.widestText.empty(), c.name.data());
    }

    void visitsEveryFocusableControlOnce()
    {
        // No duplicates, no labels and a size equal to the number of focusable controls together
        // prove that none is left out of the tab order.
        std::set<int> seen;
        for (layout::ControlId id : layout::tabOrder()) {
            QVERIFY(seen.insert(int(id)).second);
            QVERIFY(layout::control(id).kind != layout::ControlKind::Label);
        }
        int focusable = 0;
        for (const layout::Control &c : layout::controls())
            focusable += c.kind != layout::ControlKind::Label;
        QCOMPARE(int(seen.size()), focusable);
        QCOMPARE(int(layout::tabOrder().front()), 201); // COM1 first
    }
};

// This main creates no application object, so the test runs without a display.
QTEST_APPLESS_MAIN(TestLayout)
#include "tst_layout.moc"
