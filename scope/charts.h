// SPDX-License-Identifier: MIT
// Qt Charts for Qt 6 and Qt 5.15: Qt 5 keeps its classes in a namespace.
#pragma once

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QT_CHARTS_USE_NAMESPACE
#endif
