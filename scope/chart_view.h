// SPDX-License-Identifier: MIT
// The chart of the traces, with a cursor: a vertical line under the mouse
// while it is over the plot, at whatever time the scrolling traces bring
// there.
#pragma once

#include <QGraphicsLineItem>

#include <optional>

#include "charts.h"

namespace scope {

class ChartView : public QChartView {
    Q_OBJECT

public:
    explicit ChartView(QChart *chart, QWidget *parent = nullptr);

    // The time under the cursor, in the x axis' seconds, while the mouse is
    // over the plot area. Moves the cursor line to it.
    std::optional<double> cursor_time();

signals:
    void cursor_changed();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<QPointF> cursor_;  // in the chart's coordinates
    QGraphicsLineItem *line_;        // owned by the scene
};

}  // namespace scope
