// One shape of the bar (its frame, the bar, a tick) as a widget of its own: placed where the
// layout puts the shape and painted with the layout's strokes.
#pragma once

#include "layout.h"

#include <QWidget>

class QPainter;

namespace qtwindow {

class ShapeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ShapeWidget(QWidget *parent = nullptr);

    // Takes the shape's place in the parent, hidden while the shape is empty.
    void setShape(const layout::Shape &shape);

    // Paints `shape`, moved by `offset`; windowText stands for the window-text colour.
    static void paint(QPainter &painter, const layout::Shape &shape, QPoint offset, const QColor &windowText);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    layout::Shape m_shape;
};

} // namespace qtwindow
