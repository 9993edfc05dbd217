// SPDX-License-Identifier: MIT
// Takes rows of analog values from one card at a chosen rate: by single
// conversions of each channel, or by reading the results of the driver's
// continuous sampling. Runs on the GUI thread, from a timer, so that every
// library call comes from that one thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <array>
#include <functional>
#include <vector>

#include "DQ76180B_calibration.h"

namespace scope {

constexpr int kCardChannels = 24;
constexpr int kSingleConversions = -1;  // the mode of an acquisition without continuous sampling
constexpr int kHighestSamplingMode = 10;

struct AcquisitionSettings {
    unsigned char card = 0;
    std::vector<int> channels;                          // acquired, in row order
    std::array<unsigned char, kCardChannels> ranges{};  // range code of each card channel
    int mode = kSingleConversions;                      // or the continuous-sampling mode 0..10
    double rate = 10.0;                                 // rows per second
    // The card's table the readings go through (not owned), or null.
    const DQ76180B_Calibration *calibration = nullptr;
};

class Acquisition : public QObject {
    Q_OBJECT

public:
    // Seconds of CLOCK_MONOTONIC, the time of a row.
    using Clock = std::function<double()>;

    explicit Acquisition(QObject *parent = nullptr);
    ~Acquisition() override;

    // Writes the ranges of the acquired channels to the card, starts its
    // continuous sampling where asked and then takes a row at every period.
    // Refused whole, with the reason in `error`, when a request fails.
    bool start(const AcquisitionSettings &settings, QString *error);
    void stop();
    bool running() const { return running_; }
    const AcquisitionSettings &settings() const { return settings_; }

    // Configures one acquired channel's range on the card at once; the next
    // rows follow it. The range stays as it was when the request fails.
    bool set_range(int channel, unsigned char code, QString *error);

    // Tests: rows timed by this clock, taken only through take_row().
    void use_manual_pacing(Clock clock);

public slots:
    // One row: a value of every acquired channel, in volts (calibrated
    // where the settings' table has an entry for the channel's range).
    void take_row();

signals:
    void row_taken(double time, const QVector<float> &volts);
    // A row that could not be read, and why; the acquisition goes on.
    void row_failed(const QString &reason);

private:
    bool read_single_conversions();
    bool read_sampling_results();

    AcquisitionSettings settings_;
    bool running_ = false;
    Clock clock_;
    bool paced_ = true;
    QTimer timer_;
    QVector<float> row_;
};

// The library's result as a reader would want it: its text and its code.
QString result_text(int result);

}  // namespace scope
