// The chart of a run with Qt Charts, rendered offscreen into a PNG: the frequency above, the
// speed below, over the local time of day.
#include "platform.h"

#include <QApplication>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFont>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>
#include <cstdio>

namespace recorder {

namespace {

// Large enough to print on A4 across and still read the ticks.
constexpr int kWidth = 1600;
// Each of the two charts gets this height, so the image is 1600 by 1000 pixels.
constexpr int kChartHeight = 500;

// Sizes are in pixels, not points, so the lettering keeps its proportion to the fixed image size
// whatever resolution the platform reports.
QFont sized(int pixels, bool bold = false)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Builds one chart from the readings, each multiplied by `factor`: with 60, a reading of 50 Hz is
// drawn at 3000 revolutions a minute. The chart comes back without an owner; the caller must put
// it into a scene, which then deletes it.
QChart *chartOf(const PlotInput &input, const QString &title, const QString &name, const QString &unit,
                long long factor, const QColor &colour)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->setTitleFont(sized(28, true));
    chart->legend()->setFont(sized(20));
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setAnimationOptions(QChart::NoAnimation);

    auto *series = new QLineSeries;
    series->setName(name);
    QPen pen(colour);
    pen.setWidth(3);
    series->setPen(pen);
    // The date axis counts in milliseconds since the epoch, so each point is placed at the start
    // plus its elapsed time.
    const qint64 start = std::chrono::duration_cast<std::chrono::milliseconds>(input.start.time_since_epoch()).count();
    long long highest = 0;
    long long last = 0;
    for (const PlotSeries::Point &p : input.points) {
        series->append(qreal(start + p.elapsedMs), qreal(p.hertz * factor));
        highest = std::max(highest, p.hertz * factor);
        last = std::max(last, p.elapsedMs);
    }
    chart->addSeries(series);

    auto *time = new QDateTimeAxis;
    // Seven ticks cut the range into six parts. A run of 3 s has a tick every half second, which
    // needs the milliseconds to tell neighbours apart; from 24 hours on, the time alone would be
    // ambiguous and the date joins it.
    time->setFormat(last >= 24LL * 3600 * 1000 ? "dd.MM. HH:mm" : last < 10'000 ? "HH:mm:ss.zzz" : "HH:mm:ss");
    time->setTitleText("Uhrzeit");
    time->setTickCount(7);
    // At least one second wide, so that a run with no reading, or only one at the very start,
    // still has a range to draw.
    time->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(start + std::max(last, 1000LL)));
    auto *value = new QValueAxis;
    value->setTitleText(unit);
    value->setLabelFormat("%.0f");
    // Five percent of room above the highest value: 1000 gives 1050 before the rounding to nice
    // numbers. The floor of 1 keeps the range from being empty when every reading is 0.
    value->setRange(0, double(std::max(highest, 1LL)) * 1.05);
    value->applyNiceNumbers();
    for (QAbstractAxis *axis : {static_cast<QAbstractAxis *>(time), static_cast<QAbstractAxis *>(value)}) {
        axis->setLabelsFont(sized(18));
        axis->setTitleFont(sized(20, true));
    }
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(value, Qt::AlignLeft);
    // A series can only be attached to axes that its chart already holds, so this follows
    // addSeries and addAxis.
    series->attachAxis(time);
    series->attachAxis(value);
    return chart;
}

} // namespace

bool canPlot() { return true; }

std::string plotPng(const std::string &path, const PlotInput &input)
{
    // Offscreen whatever the session: the chart needs no display.
    static char name[] = "frequenz-record", platform[] = "-platform", offscreen[] = "offscreen";
    // QApplication keeps referring to argc and argv while it lives, hence static storage.
    static char *argv[] = {name, platform, offscreen, nullptr};
    static int argc = 3;
    // Qt's notes about the session (no runtime folder, fonts) are not the user's business here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "frequenz-record: %s\n", qPrintable(text));
    });
    // Must exist before the first font or chart is made. The scene is declared after it and so is
    // destroyed, with its charts, before it.
    QApplication application(argc, argv);

    const QString title = QString::fromStdString(input.title)
                          + (input.points.empty() ? QStringLiteral(" (keine Messwerte)") : QString());
    QGraphicsScene scene;
    QChart *frequency = chartOf(input, title, "Frequenz", "Frequenz (Hz)", 1, QColor(0x1f, 0x4e, 0xa8));
    QChart *speed = chartOf(input, QString(), "Drehzahl", "Drehzahl (U / min)", 60, QColor(0xc0, 0x10, 0x10));
    scene.addItem(frequency);
    scene.addItem(speed);
    frequency->setGeometry(0, 0, kWidth, kChartHeight);
    speed->setGeometry(0, kChartHeight, kWidth, kChartHeight);
    scene.setSceneRect(0, 0, kWidth, 2 * kChartHeight);

    QImage image(kWidth, 2 * kChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter ends with this block, so that painting is complete before the image is
        // saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter);
    }
    if (!image.save(QString::fromStdString(path), "PNG"))
        return "das Bild lässt sich nicht schreiben";
    return {};
}

} // namespace recorder
