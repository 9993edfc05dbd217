// SPDX-License-Identifier: MIT
// The strip chart: each acquired channel as a trace against time, in the
// channel's colour, named in the legend; drawn from the sample buffer.
//
// Qt Charts works out the whole geometry of a series whenever its points or
// its axes change, which costs a few microseconds a point. So the chart
// pages rather than scrolls: the view stands still while the traces grow to
// its right edge, then moves on by three quarters of a window. Each trace is a chain of
// short series, so that between pages only the one that new samples reach is
// drawn again.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include <optional>
#include <vector>

#include "charts.h"
#include "trace_window.h"

namespace scope {

class SampleBuffer;

struct VerticalScale {
    bool autoscale = true;
    double low = -10.0;  // volts, when not autoscaled
    double high = 10.0;
};

// A colour per card channel, all 24 told apart.
QColor channel_colour(int channel);

class TraceChart {
public:
    static constexpr int kSegments = 20;  // series per trace, across the window

    TraceChart();
    // The chart, which its view takes over (and deletes).
    QChart *chart() { return chart_; }

    // One trace per channel, named by channel and range, in buffer column
    // order. The chart empties.
    void set_traces(const std::vector<int> &channels, const std::vector<QString> &range_names);
    void rename_trace(int column, const QString &range_name);

    // Draws what is new since the last call: the view holds `seconds`;
    // origin is the buffer time at x = 0. A change of the window, of the
    // scale or of the plot's size draws everything again.
    void draw(const SampleBuffer &buffer, double origin, double seconds, const VerticalScale &scale);

    int traces() const { return static_cast<int>(traces_.size()); }
    int channel(int column) const { return trace(column).channel; }
    QString name(int column) const { return trace(column).segments.front()->name(); }
    // The series of a trace, left to right; each after the first starts at
    // the last point of the one before.
    const std::vector<QLineSeries *> &segments(int column) const { return trace(column).segments; }
    // Over the latest `seconds` of samples.
    const TraceStats &stats(int column) const { return trace(column).stats; }
    // The drawn value of a trace nearest to time x (the x axis' seconds).
    std::optional<double> value_at(int column, double x) const;

private:
    struct Trace {
        int channel = 0;
        std::vector<QLineSeries *> segments;  // owned by the chart
        std::vector<QVector<QPointF>> points;
        TraceStats stats;
    };
    const Trace &trace(int column) const { return traces_[static_cast<size_t>(column)]; }
    void draw_segment(const SampleBuffer &buffer, double origin, int segment);
    void scale_volts(const SampleBuffer &buffer, double origin, const VerticalScale &scale, bool anew);

    QChart *chart_;
    QValueAxis *time_axis_;
    QValueAxis *volts_axis_;
    std::vector<Trace> traces_;
    double seconds_ = 0.0;    // the window the chart is drawn for
    double left_ = 0.0;       // the view's left edge, x axis seconds
    double drawn_to_ = 0.0;   // the x of the latest sample drawn
    int columns_ = 0;         // pixel columns of the plot when drawn
    bool drawn_ = false;
    VerticalScale scale_;
};

}  // namespace scope
