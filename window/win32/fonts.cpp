#include "fonts.h"

#include "dpi.h"
#include "layout.h"
#include "utf16.h"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace win32window {
namespace {

using layout::ControlKind;
using utf16::wide;

// A text that a large control has to hold.
struct Fit
{
    const layout::Control *control;
    std::string_view text;
};

std::vector<Fit> textsToFit()
{
    std::vector<Fit> fits;
    for (const layout::Control &c : layout::controls()) {
        if (c.font != layout::ControlFont::Display)
            continue;
        fits.push_back({&c, c.text});
        if (!c.widestText.empty())
            fits.push_back({&c, c.widestText});
    }
    return fits;
}

// The room for a text beside its check box or inside its edges.
int roomFor(const layout::Control &c, int dpi)
{
    const int width = layout::pixels(c.rect, dpi).width;
    if (c.kind == ControlKind::CheckBox) // the box and the gap after it
        return width - dpi::getSystemMetricsForDpi(SM_CXMENUCHECK, dpi) - MulDiv(6, dpi, 96);
    if (c.kind == ControlKind::TextBox) // the sunken edges and the edit's margins
        return width - 2 * dpi::getSystemMetricsForDpi(SM_CXEDGE, dpi) - MulDiv(6, dpi, 96);
    return width;
}

HFONT createFont(int em, const std::wstring &face)
{
    return CreateFontW(-em, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
}

} // namespace

// A bitmap face without the size would be drawn smaller, and a face that is missing altogether
// is replaced by whatever Windows picks: both are refused here.
HFONT createDisplayFont(int dpi)
{
    const int em = MulDiv(layout::kDisplayPointSize, dpi, 72);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT chosen = nullptr;
    for (std::string_view name : layout::displayFaces()) {
        const std::wstring face = wide(std::string(name));
        HFONT font = createFont(em, face);
        if (!font)
            continue;
        const HGDIOBJ previous = SelectObject(dc, font);
        wchar_t realised[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, realised);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        bool fits = _wcsicmp(realised, face.c_str()) == 0 && std::abs(int(metrics.tmHeight - metrics.tmInternalLeading) - em) <= 1;
        for (const Fit &f : textsToFit()) {
            const std::wstring text = wide(std::string(f.text));
            SIZE size{};
            fits = fits && GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size)
                   && size.cx <= roomFor(*f.control, dpi);
        }
        SelectObject(dc, previous);
        if (fits) {
            chosen = font;
            break;
        }
        DeleteObject(font);
    }
    DeleteDC(dc);
    if (!chosen) // none of them: the nearest Windows finds to the first
        chosen = createFont(em, wide(std::string(layout::displayFaces().front())));
    return chosen;
}

HFONT createWindowFont(int dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!dpi::systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, UINT(dpi)))
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void deleteFont(HFONT font)
{
    if (font && font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(font);
}

} // namespace win32window
