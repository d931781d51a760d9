// A rectangle drawn as an outline or solid filled, with a border of its own colour and width.
#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

struct ShapeLook
{
    bool filled = false;
    QColor fill;
    QColor border;       // invalid: the palette's window-text colour
    int borderWidth = 1; // pixels, drawn inside the shape's rectangle
};

class ShapeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ShapeWidget(const ShapeLook &look, QWidget *parent = nullptr);

    // Paints a shape into rect; windowText stands in for an invalid border colour.
    static void paint(QPainter &painter, const QRect &rect, const ShapeLook &look, const QColor &windowText);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShapeLook m_look;
};

// A thin straight line in the palette's window-text colour, filling its widget.
class LineWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LineWidget(QWidget *parent = nullptr);

    static void paint(QPainter &painter, const QRect &rect, const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
};
