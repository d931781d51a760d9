// Every place and size of the window is given in twips, a twentieth of a typographic point:
// 1440 twips an inch, so 15 twips are one pixel at 96 dots per inch. Plain C++, no toolkit.
#pragma once

inline constexpr int kTwipsPerInch = 1440;
inline constexpr int kStandardDpi = 96;
inline constexpr int kTwipsPerPixel = kTwipsPerInch / kStandardDpi;

// Pixels at `dpi` dots per inch, rounded to the nearest (halves away from zero).
constexpr int twipsToPixels(int twips, int dpi = kStandardDpi)
{
    const long long scaled = static_cast<long long>(twips) * dpi;
    return static_cast<int>((scaled >= 0 ? scaled + kTwipsPerInch / 2 : scaled - kTwipsPerInch / 2) / kTwipsPerInch);
}

// A rectangle in twips: left, top, width and height.
struct TwipsRect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A rectangle in pixels: left, top, width and height.
struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// `r` in pixels at `dpi`. Rounds the edges, not the size, so that shapes that share an edge in
// twips share it in pixels.
constexpr PixelRect twipsToPixels(const TwipsRect &r, int dpi = kStandardDpi)
{
    const int x = twipsToPixels(r.left, dpi);
    const int y = twipsToPixels(r.top, dpi);
    return {x, y, twipsToPixels(r.left + r.width, dpi) - x, twipsToPixels(r.top + r.height, dpi) - y};
}
