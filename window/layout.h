// The window's layout, written once for every toolkit: the client area, the controls (id, kind,
// start text, place in twips, font), the keyboard's order, the faces of the large texts and the
// bar's geometry in pixels at a DPI. Each toolkit's wiring iterates it. Plain C++, no toolkit.
#pragma once

#include "twips.h"

#include <array>
#include <span>
#include <string_view>

namespace layout {

// The controls' ids: the Win32 window's child ids, which the tools that look at that window from
// outside use too.
enum class ControlId : int {
    Label1 = 101,
    Text1 = 102,
    Check1 = 103,
    Text2 = 104,
    Command1 = 105,
    Option1 = 201, // Option1 to Option9: 201 to 209
    Option2,
    Option3,
    Option4,
    Option5,
    Option6,
    Option7,
    Option8,
    Option9,
};

// The ports that have a button: COM1 to COM9.
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 9;

// The port button for COM<port>.
constexpr ControlId optionFor(int port)
{
    return ControlId(int(ControlId::Option1) + port - 1);
}

// The port of a port button's id; 0 for any other id.
constexpr int portOf(int id)
{
    const int port = id - int(ControlId::Option1) + 1;
    return port >= kFirstPort && port <= kLastPort ? port : 0;
}

enum class ControlKind {
    Label,       // a text that takes no focus
    TextBox,     // a one-line text field
    CheckBox,
    Button,      // a push button
    OptionButton // a radio button; all of them are one group
};

enum class ControlFont {
    Display, // a face of displayFaces(), kDisplayPointSize, regular
    Window,  // the window's own, the desktop's usual font
};

inline constexpr int kDisplayPointSize = 18;

// `r` in pixels at `dpi`, its edges rounded.
constexpr PixelRect pixels(const TwipsRect &r, int dpi = kStandardDpi)
{
    return twipsToPixels(r, dpi);
}

struct Control
{
    ControlId id;
    std::string_view name; // as the toolkits name it: "Text1", the Qt object name
    ControlKind kind;
    std::string_view text; // the start text, UTF-8
    TwipsRect rect;
    ControlFont font;
    // The widest text a display shows, where it is wider than the start text; the display's
    // font is chosen so that both fit.
    std::string_view widestText = {};
};

// The client area in twips: the controls' rectangles lie in it.
struct TwipsSize
{
    int width = 0;
    int height = 0;
};
TwipsSize clientSize();

// Every control, in creation order.
std::span<const Control> controls();
const Control &control(ControlId id);

// The keyboard's order, each control that takes the focus once. The port buttons are one stop
// of Tab, where the first of them stands; the selected one takes the focus there.
std::span<const ControlId> tabOrder();

// The faces of the large texts, the first one installed (and, on Windows, with the text fitting
// its control) taken; the reasons for each are in layout.cpp.
std::span<const std::string_view> displayFaces();

// The bar: a frame (Shape2), the bar itself over it (Shape1, as long in twips as the speed in
// rpm) and four ticks over both (the Line1 array), drawn as solid rectangles.
enum class Colour {
    Frame,      // dark red, RGB 192, 0, 0
    Fill,       // red, RGB 255, 0, 0
    WindowText, // the desktop's colour of window text
};

struct Rgb
{
    int red, green, blue;
};
// The colour to paint `colour` in; windowText is the desktop's colour of window text, which
// each toolkit asks its system for.
constexpr Rgb rgb(Colour colour, Rgb windowText)
{
    switch (colour) {
    case Colour::Frame:
        return {192, 0, 0};
    case Colour::Fill:
        return {255, 0, 0};
    case Colour::WindowText:
        break;
    }
    return windowText;
}

// A rectangle, filled inside a border of `border` pixels; a border of 0 makes it solid `fill`.
struct Shape
{
    PixelRect rect;
    int border = 0;
    Colour borderColour = Colour::WindowText;
    bool filled = true;
    Colour fill = Colour::WindowText;
};

struct BarGeometry
{
    Shape frame;               // Shape2
    Shape bar;                 // Shape1; width 0 when there is no bar at all
    std::array<Shape, 4> ticks; // Line1(0) to Line1(3)
};

// The bar's length in twips as the window is created, before the start-up sequence empties it.
inline constexpr int kStartBarLength = 15;

// The bar showing `speed` rpm (one twip each; 0 shows none) at `dpi`, in the client area's pixels.
BarGeometry barGeometry(int speed, int dpi = kStandardDpi);

// The band that holds the frame and the ticks, for repainting.
PixelRect barBand(int dpi = kStandardDpi);

// One solid rectangle of a shape.
struct Stroke
{
    PixelRect rect;
    Colour colour;
};

// What paints `shape`: its inside, then its border as four bands, so that every pixel is exact
// at any width. At most five strokes; `count` says how many.
struct Strokes
{
    std::array<Stroke, 5> items{};
    int count = 0;
    const Stroke *begin() const { return items.data(); }
    const Stroke *end() const { return items.data() + count; }
};
Strokes strokes(const Shape &shape);

// Calls paint(const Stroke &) for every rectangle of the whole bar, in painting order.
template <typename Paint>
void paintBar(const BarGeometry &bar, Paint &&paint)
{
    for (const Stroke &s : strokes(bar.frame))
        paint(s);
    for (const Stroke &s : strokes(bar.bar))
        paint(s);
    for (const Shape &tick : bar.ticks)
        for (const Stroke &s : strokes(tick))
            paint(s);
}

} // namespace layout
