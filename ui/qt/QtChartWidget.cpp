#include "QtChartWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include "QtText.h"

namespace vexlo::wnd {

namespace {

// The series' lines are two pixels wide, drawn as a one-pixel cosmetic line twice, the second
// one pixel right and down: a wide pen goes through Qt's stroker, which costs twenty to forty
// times as much for a noisy line of a few hundred points, and the chart is painted every poll.
// Not antialiased: a line of one-pixel steps would come out pale, each step's ends blended.
constexpr QPoint kSeriesPasses[] = {{0, 0}, {1, 1}};

QColor ColorOf(uint32_t rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

QRect ToQRect(const Rect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

class QtTextMetrics : public ChartTextMetrics {
public:
    explicit QtTextMetrics(const QFont& font) : m_metrics(font) {}
    int TextWidth(std::string_view text) const override {
        return m_metrics.horizontalAdvance(ToQString(std::string(text)));
    }
    int TextHeight() const override { return m_metrics.height(); }

private:
    QFontMetrics m_metrics;
};

}  // namespace

QtChartWidget::QtChartWidget(QWidget* parent) : QWidget(parent) {
    // The scene paints every pixel: nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QtChartWidget::SetChart(const Chart* chart) {
    m_chart = chart;
    update();
}

void QtChartWidget::paintEvent(QPaintEvent*) {
    ++m_paints;
    QPainter painter(this);
    if (!m_chart) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    m_chart->Render(width(), height(), QtTextMetrics(font()), m_scene);

    for (const ChartScene::Box& box : m_scene.boxes) {
        painter.fillRect(ToQRect(box.rect), ColorOf(box.rgb));
    }
    for (const ChartScene::Line& line : m_scene.lines) {
        painter.setPen(QPen(ColorOf(line.rgb), 1));
        painter.drawLine(line.from.x, line.from.y, line.to.x, line.to.y);
    }
    painter.save();
    painter.setClipRect(ToQRect(m_scene.plot));
    for (const ChartScene::Run& run : m_scene.runs) {
        QPen pen(ColorOf(run.rgb), 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        for (const QPoint& offset : kSeriesPasses) {
            m_polyline.resize(static_cast<qsizetype>(run.count));
            for (size_t i = 0; i < run.count; ++i) {
                const ChartPoint& p = m_scene.points[run.first + i];
                m_polyline[static_cast<qsizetype>(i)] = QPoint(p.x, p.y) + offset;
            }
            if (run.count == 1) {
                painter.drawPoint(m_polyline[0]);
            } else {
                painter.drawPolyline(m_polyline.constData(), static_cast<int>(m_polyline.size()));
            }
        }
    }
    painter.restore();
    for (const ChartScene::Text& text : m_scene.texts) {
        painter.setPen(ColorOf(text.rgb));
        painter.drawText(ToQRect(text.rect), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         ToQString(text.text));
    }
}

}  // namespace vexlo::wnd
