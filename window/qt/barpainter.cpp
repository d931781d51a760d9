#include "barpainter.h"

#include "layout.h"

#include <QColor>
#include <QPainter>
#include <QRect>

namespace qtwindow {
namespace {

// Device pixels a logical pixel of `painter`: its device transform's scale, which is the device
// pixel ratio of the window, or of the image that a grab or a render paints into.
qreal pixelRatio(const QPainter &painter)
{
    return painter.deviceTransform().m11();
}

} // namespace

int paintDpi(const QPainter &painter)
{
    return qRound(kStandardDpi * pixelRatio(painter));
}

void paintBar(QPainter &painter, int twips, const QColor &windowText)
{
    const qreal ratio = pixelRatio(painter);
    const layout::BarGeometry bar = layout::barGeometry(twips, paintDpi(painter));
    const layout::Rgb text{windowText.red(), windowText.green(), windowText.blue()};
    painter.save();
    // One unit one device pixel, so that every stroke covers whole pixels at any ratio.
    painter.scale(1 / ratio, 1 / ratio);
    layout::paintBar(bar, [&](const layout::Stroke &s) {
        const layout::Rgb c = layout::rgb(s.colour, text);
        painter.fillRect(QRect(s.rect.x, s.rect.y, s.rect.width, s.rect.height), QColor(c.red, c.green, c.blue));
    });
    painter.restore();
}

QRect barBand(qreal devicePixelRatio)
{
    const PixelRect band = layout::barBand(qRound(kStandardDpi * devicePixelRatio));
    const QRectF device(band.x, band.y, band.width, band.height);
    return QRectF(device.topLeft() / devicePixelRatio, device.size() / devicePixelRatio).toAlignedRect();
}

} // namespace qtwindow
