/*
 * Draws one layout shape as a child widget: setShape stores it, moves the widget to its rectangle
 * and asks for a repaint, and paintEvent then has the static paint fill one rectangle per stroke.
 */
#include "shapewidget.h"

#include <QPainter>

namespace qtwindow {

ShapeWidget::ShapeWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::setShape(const layout::Shape &shape)
{
    m_shape = shape;
    const PixelRect &r = shape.rect;
    setVisible(r.width > 0 && r.height > 0);
    if (r.width > 0 && r.height > 0)
        setGeometry(r.x, r.y, r.width, r.height);
    update();
}

void ShapeWidget::paint(QPainter &painter, const layout::Shape &shape, QPoint offset, const QColor &windowText)
{
    for (const layout::Stroke &s : layout::strokes(shape)) {
        QColor colour = windowText;
        if (s.colour != layout::Colour::WindowText) {
            const layout::Rgb c = layout::rgb(s.colour);
            colour = QColor(c.red, c.green, c.blue);
        }
        painter.fillRect(QRect(s.rect.x, s.rect.y, s.rect.width, s.rect.height).translated(offset), colour);
    }
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The strokes lie in the same coordinates as the shape's rectangle, so the negative offset
    // brings a shape at x = 40 to the widget's own x = 0.
    paint(painter, m_shape, -QPoint(m_shape.rect.x, m_shape.rect.y), palette().color(QPalette::WindowText));
}

} // namespace qtwindow
