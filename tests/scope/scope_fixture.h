// SPDX-License-Identifier: MIT
// What the scope tests share: the library started on a freshly powered-up
// simulated card with the manual clock, the scope's window on it, and rows
// taken when the test says, one period of the chosen rate apart.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "DQ76180B.h"
#include "card_codes.h"
#include "scope_window.h"
#include "dqsim.h"

namespace scopetest {

// Volts of one step of the 16-bit converter in a range.
inline double code_step(unsigned char code) {
    const dq76180b::AdRange *range = dq76180b::find_ad_range(code);
    return (range->high_volts - range->low_volts) / 65536.0;
}

class ScopeFixture {
protected:
    void start_scope(const dqsim::Setup &setup = dqsim::Setup{}) {
        // The user's configuration directory is the test's own: no table of
        // the machine's changes what the scope reads.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        dqsim::reset(setup);
        if (DQ76180B_initial() != 0) qFatal("the library did not start on the simulator");
        window_.reset(new scope::ScopeWindow);
        window_->resize(1000, 640);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("the scope window was not shown");
        window_->acquisition().use_manual_pacing([] { return static_cast<double>(dqsim::now()) * 1e-9; });
    }

    void stop_scope() {
        window_.reset();
        DQ76180B_close();
    }

    template <typename Widget>
    Widget *widget(const char *name) const {
        Widget *found = window_->findChild<Widget *>(QString::fromLatin1(name));
        if (found == nullptr) qFatal("the scope window has no %s", name);
        return found;
    }
    QComboBox *range_combo(int channel) const {
        return widget<QComboBox>(QStringLiteral("range_%1").arg(channel).toLatin1().constData());
    }

    // Ticks exactly these channels and gives each its range code.
    void choose_channels(std::initializer_list<std::pair<int, unsigned char>> channels) {
        auto *table = widget<QTableWidget>("channel_table");
        for (int channel = 0; channel < scope::kCardChannels; ++channel)
            table->item(channel, 0)->setCheckState(Qt::Unchecked);
        for (const auto &[channel, code] : channels) {
            table->item(channel, 0)->setCheckState(Qt::Checked);
            choose(range_combo(channel), code);
        }
    }

    static void choose(QComboBox *combo, const QVariant &data) {
        const int index = combo->findData(data);
        if (index < 0) qFatal("%s has no item for %s", qPrintable(combo->objectName()), qPrintable(data.toString()));
        combo->setCurrentIndex(index);
    }

    // Continuous sampling in this mode, or single conversions for -1.
    void choose_method(int mode) {
        widget<QComboBox>("method_combo")->setCurrentIndex(mode < 0 ? 0 : 1);
        if (mode >= 0) widget<QSpinBox>("mode_spin")->setValue(mode);
    }

    void click(const char *button) { QTest::mouseClick(widget<QPushButton>(button), Qt::LeftButton); }

    // Takes n rows, one period of the rate apart in simulated time, then
    // redraws.
    void take_rows(int rows) {
        const auto period_ns = static_cast<uint64_t>(std::llround(1e9 / window_->acquisition().settings().rate));
        for (int row = 0; row < rows; ++row) {
            dqsim::advance(period_ns);
            window_->acquisition().take_row();
        }
        window_->refresh();
    }

    QString status() const { return window_->statusBar()->currentMessage(); }

    // The points of a trace's series, left to right, each joint once.
    std::vector<QPointF> drawn_points(int column) const {
        std::vector<QPointF> points;
        for (const QLineSeries *segment : window_->traces().segments(column))
            for (const QPointF &point : segment->points())
                if (points.empty() || point.x() > points.back().x()) points.push_back(point);
        return points;
    }
    std::vector<double> drawn_values(int column) const {
        std::vector<double> values;
        for (const QPointF &point : drawn_points(column)) values.push_back(point.y());
        return values;
    }

    // The statistics table's cell of a trace: 2 min, 3 max, 4 mean.
    double shown(int column, int field) const {
        bool number = false;
        const double value = widget<QTableWidget>("stats_table")->item(column, field)->text().toDouble(&number);
        if (!number) qFatal("the statistics of trace %d show no number in field %d", column, field);
        return value;
    }

    std::unique_ptr<scope::ScopeWindow> window_;
    QTemporaryDir config_;
};

}  // namespace scopetest
