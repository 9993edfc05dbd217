// SPDX-License-Identifier: MIT
#include "trace_window.h"

#include <algorithm>

#include "sample_buffer.h"

namespace scope {

// Reduces one channel's samples over a stretch of time, either to count, minimum, maximum and mean
// or to the points of a line. trace_stats finds its first row by time and walks on until a time
// passes `to`. trace_points takes rows already chosen by the caller and walks them once, emitting
// a column's points when a later column begins. Neither keeps state between calls.
TraceStats trace_stats(const SampleBuffer &buffer, int channel, double from, double to) {
    TraceStats stats;
    size_t row = buffer.first_at_or_after(from);
    // Past this check the loop runs at least once, so the mean never divides by zero.
    if (row >= buffer.size() || buffer.time(row) > to) return stats;
    stats.min = stats.max = buffer.value(row, channel);
    double sum = 0.0;
    for (; row < buffer.size() && buffer.time(row) <= to; ++row) {
        const double value = buffer.value(row, channel);
        sum += value;
        stats.min = std::min(stats.min, value);
        stats.max = std::max(stats.max, value);
        ++stats.count;
    }
    stats.mean = sum / static_cast<double>(stats.count);
    return stats;
}

void trace_points(const SampleBuffer &buffer, int channel, const PointsSpan &rows, QVector<QPointF> &points) {
    points.clear();
    if (rows.first >= rows.end) return;
    auto point = [&](size_t row) { return QPointF(buffer.time(row) - rows.origin, buffer.value(row, channel)); };
    const int columns = std::max(rows.columns, 1);
    // With 100 columns, 200 rows are drawn unreduced; 201 are reduced.
    if (rows.end - rows.first <= 2 * static_cast<size_t>(columns)) {
        points.reserve(static_cast<int>(rows.end - rows.first));
        for (size_t row = rows.first; row < rows.end; ++row) points.append(point(row));
        return;
    }
    points.reserve(2 * columns);
    long column = -1;
    size_t low = rows.first, high = rows.first;
    auto close_column = [&] {
        if (column < 0) return;
        points.append(point(std::min(low, high)));
        if (high != low) points.append(point(std::max(low, high)));
    };
    for (size_t row = rows.first; row < rows.end; ++row) {
        // From 10, span 2, 4 columns: time 11.2 gives 2.4, column 2; time 12 gives 4, clamped to
        // column 3.
        const long here = std::clamp<long>(static_cast<long>((buffer.time(row) - rows.from) / rows.span * columns), 0,
                                           columns - 1);
        const float value = buffer.value(row, channel);
        if (here != column) {
            close_column();
            column = here;
            low = high = row;
        } else if (value < buffer.value(low, channel)) {
            low = row;
        } else if (value > buffer.value(high, channel)) {
            high = row;
        }
    }
    close_column();
}

}  // namespace scope
