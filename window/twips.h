// Every place and size of the window is given in twips, a twentieth of a typographic point.
// 15 twips are one logical pixel at 96 dots per inch; Qt scales logical pixels to the screen.
#pragma once

#include <QRect>

inline constexpr int kTwipsPerPixel = 15;

constexpr int twipsToPixels(int twips)
{
    return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Rounds the edges, not the size, so that shapes that share an edge in twips share it in pixels.
inline QRect twipsRect(int left, int top, int width, int height)
{
    const int x = twipsToPixels(left);
    const int y = twipsToPixels(top);
    return QRect(x, y, twipsToPixels(left + width) - x, twipsToPixels(top + height) - y);
}
