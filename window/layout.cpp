#include "layout.h"

#include <algorithm>

namespace layout {
namespace {

using enum ControlId;
using enum ControlKind;
constexpr ControlFont kDisplay = ControlFont::Display;
constexpr ControlFont kWindow = ControlFont::Window;

constexpr TwipsSize kClientSize{5700, 4215};

// In creation order. The port buttons' rectangles reach into their right neighbours'.
constexpr Control kControls[] = {
    {Label1, "Label1", Label, "Frequenz:", {360, 240, 1815, 495}, kDisplay},
    {Text1, "Text1", TextBox, "0 Hz", {2400, 240, 3015, 495}, kDisplay, " 65535 Hz"},
    {Check1, "Check1", CheckBox, "Drehzahl:", {120, 840, 1935, 495}, kDisplay},
    {Text2, "Text2", TextBox, "0 U / min", {2400, 960, 3015, 495}, kDisplay, " 5000 U / min"},
    {Command1, "Command1", Button, "Anzeigen löschen", {1560, 2280, 2775, 375}, kWindow},
    {Option1, "Option1", OptionButton, "COM1", {840, 2880, 1095, 255}, kWindow},
    {Option2, "Option2", OptionButton, "COM2", {1800, 2880, 1095, 255}, kWindow},
    {Option3, "Option3", OptionButton, "COM3", {2760, 2880, 975, 255}, kWindow},
    {Option4, "Option4", OptionButton, "COM4", {3720, 2880, 975, 255}, kWindow},
    {Option5, "Option5", OptionButton, "COM5", {840, 3360, 855, 255}, kWindow},
    {Option6, "Option6", OptionButton, "COM6", {1800, 3360, 855, 255}, kWindow},
    {Option7, "Option7", OptionButton, "COM7", {2760, 3360, 855, 255}, kWindow},
    {Option8, "Option8", OptionButton, "COM8", {3720, 3360, 975, 255}, kWindow},
    {Option9, "Option9", OptionButton, "COM9", {840, 3840, 855, 255}, kWindow},
};

constexpr ControlId kTabOrder[] = {Option1, Option2, Text1,   Option3, Option5, Option6, Option7,
                                   Option8, Option9, Option4, Check1,  Text2,   Command1};

constexpr std::string_view kDisplayFaces[] = {
    // The face the window was drawn in first. On Windows a bitmap face of a few sizes, which
    // Windows may draw at another size than asked for (Wine's stops at 12 pt).
    "MS Sans Serif",
    // Its outline successor on Windows, of the same widths, at any size.
    "Microsoft Sans Serif",
    // Where neither is installed or has the size: the common face of like width on Windows.
    "Arial",
    // Arial's widths in a free face: the one on Linux (Debian's fonts-liberation2), and in Wine,
    // which sees the system's faces.
    "Liberation Sans",
    // The same widths again, where a system has Chrome OS's faces instead.
    "Arimo",
    // Last, a face that every Windows and Wine installs and in which the texts still fit.
    "Tahoma",
};

// The bar's place in twips: its frame 5055 long, ticks every 1000 rpm from 1000 on, reaching
// 105 twips below it.
constexpr int kBarLeft = 360;
constexpr int kBarTop = 1680;
constexpr int kBarLength = 5055;
constexpr int kBarHeight = 255;
constexpr int kFirstTick = 1360;
constexpr int kTickStep = 1000;
constexpr int kTickHeight = 360;

// Pixels of a line `px` wide at 96 dpi, at `dpi`: rounded to the nearest, at least one.
constexpr int lineWidth(int px, int dpi)
{
    return std::max(1, (px * dpi + kStandardDpi / 2) / kStandardDpi);
}

} // namespace

TwipsSize clientSize()
{
    return kClientSize;
}

std::span<const Control> controls()
{
    return kControls;
}

const Control &control(ControlId id)
{
    return *std::find_if(std::begin(kControls), std::end(kControls), [id](const Control &c) { return c.id == id; });
}

std::span<const ControlId> tabOrder()
{
    return kTabOrder;
}

std::span<const std::string_view> displayFaces()
{
    return kDisplayFaces;
}

BarGeometry barGeometry(int speed, int dpi)
{
    BarGeometry g;
    g.frame = {.rect = twipsToPixels({kBarLeft, kBarTop, kBarLength, kBarHeight}, dpi),
               .border = lineWidth(2, dpi),
               .borderColour = Colour::Frame,
               .filled = false};
    // The bar's thin border stays one pixel at every DPI.
    g.bar = {.rect = speed > 0 ? twipsToPixels({kBarLeft, kBarTop, speed, kBarHeight}, dpi) : PixelRect{},
             .border = 1,
             .borderColour = Colour::WindowText,
             .filled = true,
             .fill = Colour::Fill};
    for (int i = 0; i < int(g.ticks.size()); ++i) {
        // Its left edge rounded as a rectangle's, its width that of a line.
        PixelRect r = twipsToPixels({kFirstTick + kTickStep * i, kBarTop, kTwipsPerPixel, kTickHeight}, dpi);
        r.width = lineWidth(1, dpi);
        g.ticks[std::size_t(i)] = {.rect = r, .border = 0, .filled = true, .fill = Colour::WindowText};
    }
    return g;
}

PixelRect barBand(int dpi)
{
    return twipsToPixels({kBarLeft, kBarTop, kBarLength, kTickHeight}, dpi);
}

Strokes strokes(const Shape &shape)
{
    Strokes out;
    const PixelRect &r = shape.rect;
    if (r.width <= 0 || r.height <= 0)
        return out;
    auto add = [&out](int x, int y, int width, int height, Colour colour) {
        if (width > 0 && height > 0)
            out.items[std::size_t(out.count++)] = {{x, y, width, height}, colour};
    };
    const int w = std::min({shape.border, r.width, r.height});
    if (shape.filled)
        add(r.x + w, r.y + w, r.width - 2 * w, r.height - 2 * w, shape.fill);
    if (w > 0) {
        add(r.x, r.y, r.width, w, shape.borderColour);
        add(r.x, r.y + r.height - w, r.width, w, shape.borderColour);
        add(r.x, r.y + w, w, r.height - 2 * w, shape.borderColour);
        add(r.x + r.width - w, r.y + w, w, r.height - 2 * w, shape.borderColour);
    }
    return out;
}

} // namespace layout
