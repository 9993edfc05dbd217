// SPDX-License-Identifier: MIT
#include "trace_chart.h"

#include <malloc.h>

#include <QLegendMarker>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "sample_buffer.h"

namespace scope {
namespace {

// Twelve hues that stay apart on a white plot; channels 12..23 take them
// again, darker.
constexpr QRgb kHues[12] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b,
                            0xe377c2, 0x17becf, 0xbcbd22, 0x7f7f7f, 0x3b3bff, 0x00a087};

// The one place the legend text is put together, so set_traces and rename_trace cannot drift apart
// in format.
QString trace_name(int channel, const QString &range_name) { return QStringLiteral("ch%1 %2").arg(channel).arg(range_name); }

// A range of round numbers around [low, high]: steps of 1, 2 or 5 times a
// power of ten, four to ten of them.
struct NiceRange {
    // Volts; both ends are whole multiples of the step.
    double low, high;
    int ticks;
};
// The rough step is a fifth of the span, raised to the next 1, 2, 5 or 10 times a power of ten.
// For -0.3 to 4.2 the span is 4.5, the rough step 0.9 and the power 0.1, so the step is 1; the
// range becomes -1 to 5 with 7 ticks.
NiceRange nice_range(double low, double high) {
    const double span = std::max(high - low, 0.01);  // a flat trace still gets some height
    const double rough = span / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= rough) {
            step = factor * power;
            break;
        }
    // Without this a flat trace lying exactly on a multiple of the step would round to the same
    // value both ways, leaving an axis of no height.
    if (high - low < 0.01) low -= 0.005, high += 0.005;
    const double nice_low = std::floor(low / step) * step, nice_high = std::ceil(high / step) * step;
    // Rounded rather than cut off, since the division may land just under a whole number; the one
    // added counts the tick at the far end.
    return {nice_low, nice_high, static_cast<int>(std::lround((nice_high - nice_low) / step)) + 1};
}

}  // namespace

QColor channel_colour(int channel) {
    const QColor hue(kHues[channel % 12]);
    return channel < 12 ? hue : hue.darker(160);
}

TraceChart::TraceChart() : chart_(new QChart), time_axis_(new QValueAxis), volts_axis_(new QValueAxis) {
    chart_->legend()->setAlignment(Qt::AlignTop);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    time_axis_->setTitleText(QStringLiteral("time (s)"));
    time_axis_->setLabelFormat(QStringLiteral("%.1f"));
    time_axis_->setRange(0.0, 10.0);
    volts_axis_->setTitleText(QStringLiteral("volts"));
    volts_axis_->setLabelFormat(QStringLiteral("%.2f"));
    volts_axis_->setRange(-10.0, 10.0);
    // The axes must belong to the chart before set_traces attaches series to them; the chart then
    // owns them.
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(volts_axis_, Qt::AlignLeft);
}

void TraceChart::set_traces(const std::vector<int> &channels, const std::vector<QString> &range_names) {
    // This deletes the series, so the pointers held in traces_ are dropped straight after.
    chart_->removeAllSeries();
    traces_.assign(channels.size(), Trace{});
    // Makes the next draw start a page afresh instead of going on from where the former traces
    // ended.
    drawn_ = false;
    for (size_t column = 0; column < channels.size(); ++column) {
        Trace &trace = traces_[column];
        trace.channel = channels[column];
        trace.points.assign(kSegments, QVector<QPointF>());
        QPen pen(channel_colour(trace.channel));
        pen.setWidth(1);  // Qt's fastest stroke
        for (int segment = 0; segment < kSegments; ++segment) {
            auto *series = new QLineSeries;
            series->setName(trace_name(trace.channel, range_names[column]));
            series->setPen(pen);
            // The series has to be in the chart before an axis can be attached or the legend has a
            // marker for it.
            chart_->addSeries(series);
            series->attachAxis(time_axis_);
            series->attachAxis(volts_axis_);
            // The legend names each trace once.
            if (segment > 0)
                for (QLegendMarker *marker : chart_->legend()->markers(series)) marker->setVisible(false);
            trace.segments.push_back(series);
        }
    }
}

void TraceChart::rename_trace(int column, const QString &range_name) {
    for (QLineSeries *series : traces_[static_cast<size_t>(column)].segments)
        series->setName(trace_name(channel(column), range_name));
}

void TraceChart::draw(const SampleBuffer &buffer, double origin, double seconds, const VerticalScale &scale) {
    if (buffer.size() == 0 || traces_.empty()) return;
    const double latest = buffer.time(buffer.size() - 1) - origin;
    const int columns = std::max(1, static_cast<int>(chart_->plotArea().width()));
    const double segment_span = seconds / kSegments;
    bool anew = !drawn_ || seconds != seconds_ || columns != columns_ || scale.autoscale != scale_.autoscale ||
                (!scale.autoscale && (scale.low != scale_.low || scale.high != scale_.high));
    if (anew || latest > left_ + seconds) {
        // A new page: the latest quarter of the window moves to its left edge.
        left_ = latest <= seconds ? 0.0 : std::floor((latest - seconds / 4) / segment_span) * segment_span;
        time_axis_->setRange(left_, left_ + seconds);
        anew = true;
    }
    seconds_ = seconds;
    columns_ = columns;
    scale_ = scale;

    const int first = anew ? 0 : std::clamp(static_cast<int>((drawn_to_ - left_) / segment_span), 0, kSegments - 1);
    for (int segment = first; segment < kSegments; ++segment) draw_segment(buffer, origin, segment);
    drawn_to_ = latest;
    drawn_ = true;

    // Qt Charts makes the geometry and the paths of a series anew at every
    // redraw, in blocks that grow with its points: the freed ones rarely fit
    // the next, and the heap's resident pages creep up (by megabytes, where
    // a large paint buffer stays behind) although what it holds stays the
    // same. A new page has redrawn every segment: giving the free pages back
    // then keeps the resident size to what is in use.
    if (anew) malloc_trim(0);

    for (size_t column = 0; column < traces_.size(); ++column)
        traces_[column].stats =
            trace_stats(buffer, static_cast<int>(column), latest - seconds + origin, latest + origin);
    scale_volts(buffer, origin, scale, anew);
}

void TraceChart::draw_segment(const SampleBuffer &buffer, double origin, int segment) {
    const double segment_span = seconds_ / kSegments;
    const double from = left_ + segment * segment_span + origin;
    // The last segment also takes a sample right at the view's edge.
    const bool last = segment == kSegments - 1;
    size_t first = buffer.first_at_or_after(from);
    // The end is exclusive, so a sample on a boundary belongs to the later segment.
    const size_t end = last ? buffer.size() : buffer.first_at_or_after(from + segment_span);
    if (first < end && first > 0) --first;  // joined to the segment before
    const PointsSpan rows{first, end, from, segment_span, origin, std::max(1, columns_ / kSegments)};
    for (size_t column = 0; column < traces_.size(); ++column) {
        Trace &trace = traces_[column];
        QVector<QPointF> &points = trace.points[static_cast<size_t>(segment)];
        // A segment that still holds points is not skipped even without samples, since those
        // points are from an earlier page.
        if (points.isEmpty() && first >= end) continue;  // stays empty
        trace_points(buffer, static_cast<int>(column), rows, points);
        trace.segments[static_cast<size_t>(segment)]->replace(points);
    }
}

// Autoscaled, the volts axis widens as soon as a trace leaves it, and fits
// the traces again at each new page: a range that changed at every redraw
// would make Qt Charts work out every series again.
void TraceChart::scale_volts(const SampleBuffer &buffer, double origin, const VerticalScale &scale, bool anew) {
    if (!scale.autoscale) {
        if (anew) volts_axis_->setRange(scale.low, scale.high);
        return;
    }
    // Starts inside out, so that low stays above high if no trace has a sample in view; the axis
    // is then left alone.
    double low = INFINITY, high = -INFINITY;
    for (size_t column = 0; column < traces_.size(); ++column) {
        const TraceStats shown = trace_stats(buffer, static_cast<int>(column), left_ + origin, drawn_to_ + origin);
        if (shown.count == 0) continue;
        low = std::min(low, shown.min);
        high = std::max(high, shown.max);
    }
    if (low > high) return;
    if (!anew && low >= volts_axis_->min() && high <= volts_axis_->max()) return;
    const NiceRange range = nice_range(low, high);
    volts_axis_->setRange(range.low, range.high);
    volts_axis_->setTickCount(range.ticks);
}

std::optional<double> TraceChart::value_at(int column, double x) const {
    const Trace &shown = trace(column);
    std::optional<QPointF> nearest;
    for (const QVector<QPointF> &points : shown.points) {
        if (points.isEmpty()) continue;
        // The binary search relies on the points of a segment being in time order.
        auto after = std::lower_bound(points.begin(), points.end(), x,
                                      [](const QPointF &point, double at) { return point.x() < at; });
        // The nearest point is either the first at or after x or the one before it. On a tie
        // within a segment the later one wins, being tried first.
        for (auto candidate : {after, after == points.begin() ? after : after - 1}) {
            if (candidate == points.end()) continue;
            if (!nearest || std::fabs(candidate->x() - x) < std::fabs(nearest->x() - x)) nearest = *candidate;
        }
    }
    if (!nearest) return std::nullopt;
    return nearest->y();
}

}  // namespace scope
