// SPDX-License-Identifier: MIT
// dq76180b-scope's window: a strip chart of the chosen analog channels of
// one card, with the controls of the acquisition, the display, recording
// and the chart picture.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

#include "acquisition.h"
#include "csv_recorder.h"
#include "sample_buffer.h"
#include "scope_calibration.h"
#include "trace_chart.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace scope {

class ChartView;

class ScopeWindow : public QMainWindow {
    Q_OBJECT

public:
    // The library must be started: the window lists its cards.
    explicit ScopeWindow(QWidget *parent = nullptr);
    ~ScopeWindow() override;

    Acquisition &acquisition() { return acquisition_; }
    const SampleBuffer &buffer() const { return buffer_; }
    const TraceChart &traces() const { return chart_; }

    bool start_recording(const QString &path);
    void stop_recording();
    bool save_chart(const QString &path);
    // Whether the next runs apply the card's calibration table (the default).
    void set_calibrated(bool on);

public slots:
    // Draws the chart and the statistics from the buffer, unless paused.
    void refresh();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void redraw();
    bool draw_chart();
    void build_controls();
    void list_cards();
    void read_card_ranges();
    AcquisitionSettings chosen_settings() const;
    unsigned char chosen_range(int channel) const;
    size_t buffer_rows() const;
    void lock_for_acquisition(bool running);
    void show_cursor();
    void show_statistics();
    void show_recording();
    void say(const QString &message);
    QString trace_label(int channel, unsigned char code) const;
    void show_calibration();

    void run_toggled(bool on);
    void pause_toggled(bool on);
    void record_toggled(bool on);
    void range_chosen(int channel);
    void window_chosen();
    void take_row(double time, const QVector<float> &volts);
    void row_failed(const QString &reason);

    Acquisition acquisition_;
    SampleBuffer buffer_;
    TraceChart chart_;
    bool recording() const { return recorder_ && recorder_->is_open(); }
    std::unique_ptr<Recorder> recorder_;  // of the running recording; null: none
    ScopeCalibration calibration_;
    QTimer redraw_timer_;
    std::optional<double> origin_;  // time of the run's first row
    bool paused_ = false;
    unsigned redraws_ = 0;
    uint64_t failed_rows_ = 0;

    QComboBox *card_combo_ = nullptr;
    QTableWidget *channel_table_ = nullptr;
    std::array<QComboBox *, kCardChannels> range_combo_{};
    QComboBox *method_combo_ = nullptr;
    QSpinBox *mode_spin_ = nullptr;
    QCheckBox *calibrated_check_ = nullptr;
    QComboBox *rate_combo_ = nullptr;
    QComboBox *window_combo_ = nullptr;
    QCheckBox *autoscale_check_ = nullptr;
    QDoubleSpinBox *low_spin_ = nullptr;
    QDoubleSpinBox *high_spin_ = nullptr;
    QPushButton *run_button_ = nullptr;
    QPushButton *pause_button_ = nullptr;
    QPushButton *record_button_ = nullptr;
    QPushButton *save_button_ = nullptr;
    QLabel *cursor_label_ = nullptr;
    QTableWidget *stats_table_ = nullptr;
    QLabel *recording_label_ = nullptr;
    QLabel *calibration_label_ = nullptr;
    ChartView *chart_view_ = nullptr;
};

}  // namespace scope
