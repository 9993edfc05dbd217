// SPDX-License-Identifier: MIT
#include "chart_view.h"

#include <QMouseEvent>
#include <QPen>

namespace scope {

ChartView::ChartView(QChart *chart, QWidget *parent) : QChartView(chart, parent), line_(new QGraphicsLineItem(chart)) {
    setMouseTracking(true);
    setRenderHint(QPainter::Antialiasing, false);  // thin traces stay crisp and cheap to draw
    // The series change shape at every redraw: an index of the scene would
    // be rebuilt each time for nothing.
    scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    line_->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    line_->setZValue(100);
    line_->hide();
}

std::optional<double> ChartView::cursor_time() {
    const QRectF plot = chart()->plotArea();
    if (!cursor_ || !plot.contains(*cursor_) || chart()->series().isEmpty()) {
        line_->hide();
        return std::nullopt;
    }
    line_->setLine(cursor_->x(), plot.top(), cursor_->x(), plot.bottom());
    line_->show();
    return chart()->mapToValue(*cursor_).x();
}

void ChartView::mouseMoveEvent(QMouseEvent *event) {
    cursor_ = chart()->mapFromScene(mapToScene(event->pos()));
    emit cursor_changed();
    QChartView::mouseMoveEvent(event);
}

void ChartView::leaveEvent(QEvent *event) {
    cursor_.reset();
    emit cursor_changed();
    QChartView::leaveEvent(event);
}

}  // namespace scope
