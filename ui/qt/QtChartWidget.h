// The chart control of the Qt backend: paints the scene that the window layer's Chart lays
// out, with QPainter, and nothing else.
#pragma once

#include <QPoint>
#include <QVector>
#include <QWidget>

#include "Chart.h"

namespace vexlo::wnd {

class QtChartWidget : public QWidget {
public:
    explicit QtChartWidget(QWidget* parent);

    void SetChart(const Chart* chart);
    const Chart* GetChart() const { return m_chart; }
    // The scene of the last paint (tests compare it with the pixels).
    const ChartScene& Scene() const { return m_scene; }
    int Paints() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Chart* m_chart = nullptr;
    ChartScene m_scene;          // kept between paints: its lists keep their memory
    QVector<QPoint> m_polyline;  // likewise
    int m_paints = 0;
};

}  // namespace vexlo::wnd
