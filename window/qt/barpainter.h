// The layout's bar painted with a QPainter, in the pixels of the device painted on: the bar's
// geometry for the DPI those pixels have, each of its strokes one filled rectangle.
#pragma once

#include <QtGlobal>

class QColor;
class QPainter;
class QRect;

namespace qtwindow {

// The DPI of the pixels `painter` paints into: 96 times the device pixels of a logical pixel,
// as the painter's transform has them before anything is scaled.
int paintDpi(const QPainter &painter);

// Paints the bar showing `twips` (the speed, one twip a rpm; 0 shows none) in `painter`'s
// logical coordinates, which are the window's client area; windowText is the desktop's colour
// of window text.
void paintBar(QPainter &painter, int twips, const QColor &windowText);

// The band that holds the frame and the ticks, in logical coordinates for `devicePixelRatio`,
// for repainting.
QRect barBand(qreal devicePixelRatio);

} // namespace qtwindow
