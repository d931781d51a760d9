#include "shapewidget.h"

#include <QPainter>

ShapeWidget::ShapeWidget(const ShapeLook &look, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::paint(QPainter &painter, const QRect &rect, const ShapeLook &look, const QColor &windowText)
{
    if (rect.isEmpty())
        return;
    const QColor border = look.border.isValid() ? look.border : windowText;
    const int w = std::min({look.borderWidth, rect.width(), rect.height()});
    const QRect inner = rect.adjusted(w, w, -w, -w);
    if (look.filled && !inner.isEmpty())
        painter.fillRect(inner, look.fill);
    // The border as four bands, so that every pixel it covers is exact at any width.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), w), border);
    painter.fillRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), w), border);
    painter.fillRect(QRect(rect.left(), rect.top() + w, w, rect.height() - 2 * w), border);
    painter.fillRect(QRect(rect.right() - w + 1, rect.top() + w, w, rect.height() - 2 * w), border);
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), m_look, palette().color(QPalette::WindowText));
}

LineWidget::LineWidget(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineWidget::paint(QPainter &painter, const QRect &rect, const QColor &colour)
{
    painter.fillRect(rect, colour);
}

void LineWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), palette().color(QPalette::WindowText));
}
