// SPDX-License-Identifier: MIT
// What a trace shows of a stretch of time: its points, reduced to the
// minimum and the maximum of each pixel column when the stretch holds more
// than two samples per column, and its minimum, maximum and mean.
#pragma once

#include <QPointF>
#include <QVector>

#include <cstddef>

namespace scope {

class SampleBuffer;

struct TraceStats {
    size_t count = 0;  // samples; the rest is 0 when there are none
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};

// Of the rows whose times lie in [from, to].
TraceStats trace_stats(const SampleBuffer &buffer, int channel, double from, double to);

// The rows [first, end) of the buffer, drawn over `columns` pixel columns
// that split the time from `from` to `from + span` (x = time - origin).
// A reduced trace keeps each column's extremes in time order, so peaks and
// dips survive and a flat trace stays flat. Fills `points`.
struct PointsSpan {
    size_t first;
    size_t end;
    double from;
    double span;
    double origin;
    int columns;
};
void trace_points(const SampleBuffer &buffer, int channel, const PointsSpan &rows, QVector<QPointF> &points);

}  // namespace scope
