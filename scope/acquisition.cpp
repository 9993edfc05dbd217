// SPDX-License-Identifier: MIT
#include "acquisition.h"

#include <time.h>

#include <cmath>

#include "card_codes.h"
#include "card.h"

namespace scope {
namespace {

// Takes timed rows of channel voltages from one card and hands them on by signal. start() ends any
// earlier run, sets the ranges, starts sampling where asked, and only then stores the settings and
// sets running_, which stop(), set_range() and take_row() test first. On each timer tick
// take_row() stamps the time and lets one of two readers fill row_. A failed read emits row_failed
// instead of a row and leaves the timer running.
double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

QString channel_name(int channel) { return QStringLiteral("ch%1").arg(channel); }

}  // namespace

QString result_text(int result) {
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(DQ76180B_strerror(result))).arg(result);
}

Acquisition::Acquisition(QObject *parent) : QObject(parent), clock_(monotonic_seconds) {
    // Qt's default coarse timer may stray by 5% of the interval, which would show as uneven row
    // spacing.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Acquisition::take_row);
}

Acquisition::~Acquisition() { stop(); }

// paced_ is read only in start(), so call this before it: a timer already running is not stopped
// here.
void Acquisition::use_manual_pacing(Clock clock) {
    clock_ = std::move(clock);
    paced_ = false;
}

bool Acquisition::start(const AcquisitionSettings &settings, QString *error) {
    // Runs while settings_ still describes the earlier run, so sampling stops on that run's card
    // even if the new settings name another. A refused start therefore leaves nothing running.
    stop();
    // Written as a negated comparison so that a NaN rate is refused too; zero would divide by zero
    // in the timer period below.
    if (settings.channels.empty() || !(settings.rate > 0.0)) {
        *error = QStringLiteral("Nothing to acquire: choose at least one channel and a rate");
        return false;
    }
    const dq76180b::Card card(settings.card);
    for (int channel : settings.channels) {
        if (const auto failure = dq76180b::attempt([&] { card.set_ad_range(channel, settings.ranges[channel]); })) {
            *error = QStringLiteral("Cannot set the range of %1: %2")
                         .arg(channel_name(channel), result_text(failure->result()));
            return false;
        }
    }
    if (settings.mode != kSingleConversions) {
        if (const auto failure = dq76180b::attempt([&] { card.start_sampling(settings.mode); })) {
            *error = QStringLiteral("Cannot start continuous sampling in mode %1: %2")
                         .arg(settings.mode)
                         .arg(result_text(failure->result()));
            return false;
        }
    }
    // Copies the calibration pointer, not the table: the table must outlive the run.
    settings_ = settings;
    row_.resize(static_cast<int>(settings_.channels.size()));
    running_ = true;
    // The period is in whole milliseconds: 30 rows per second gives 33.3, rounded to 33. At 3000
    // the result rounds to 0, which QTimer takes as "fire whenever the event loop is idle", so 1
    // is the floor.
    if (paced_) timer_.start(std::max(1, static_cast<int>(std::lround(1000.0 / settings_.rate))));
    return true;
}

void Acquisition::stop() {
    if (!running_) return;
    timer_.stop();
    running_ = false;
    // Nothing to do about a failed stop: the next start restarts the card's
    // sampling anyway.
    if (settings_.mode != kSingleConversions)
        dq76180b::attempt([this] { dq76180b::Card(settings_.card).stop_sampling(); });
}

bool Acquisition::set_range(int channel, unsigned char code, QString *error) {
    if (!running_) return true;  // written at the next start
    if (const auto failure = dq76180b::attempt([&] { dq76180b::Card(settings_.card).set_ad_range(channel, code); })) {
        *error =
            QStringLiteral("Cannot set the range of %1: %2").arg(channel_name(channel), result_text(failure->result()));
        return false;
    }
    // Stored only once the card has accepted it, since both readers convert by this code.
    settings_.ranges[channel] = code;
    return true;
}

void Acquisition::take_row() {
    if (!running_) return;
    // Read before the conversions, so a row carries the time its reading began.
    const double time = clock_();
    const bool read = settings_.mode == kSingleConversions ? read_single_conversions() : read_sampling_results();
    if (read) emit row_taken(time, row_);
}

// Converts the channels one after another. On a failure row_ is left partly new, but take_row()
// emits it only when this returns true.
bool Acquisition::read_single_conversions() {
    const dq76180b::Card card(settings_.card);
    for (int index = 0; index < row_.size(); ++index) {
        const int channel = settings_.channels[static_cast<size_t>(index)];
        if (settings_.ranges[channel] == dq76180b::kAdRangeOff) {
            row_[index] = 0.0f;  // a stopped channel converts nothing
            continue;
        }
        const unsigned char range = settings_.ranges[channel];
        const bool calibrated = DQ76180B_cal_applies(settings_.calibration, static_cast<unsigned char>(channel), range);
        float volts = 0.0f;
        // The table works on raw codes, so a calibrated channel is read raw; the others take the
        // volts the card object works out.
        if (const auto failure = dq76180b::attempt([&] {
                volts = calibrated ? static_cast<float>(DQ76180B_cal_code_to_volts(
                                         settings_.calibration, static_cast<unsigned char>(channel), range,
                                         card.read_raw(channel)))
                                   : card.read_volts(channel);
            })) {
            emit row_failed(
                QStringLiteral("Reading %1 failed: %2").arg(channel_name(channel), result_text(failure->result())));
            return false;
        }
        row_[index] = volts;
    }
    return true;
}

bool Acquisition::read_sampling_results() {
    std::array<uint16_t, dq76180b::kAdChannels> codes{};
    if (const auto failure = dq76180b::attempt([&] { codes = dq76180b::Card(settings_.card).sampling_results(); })) {
        emit row_failed(QStringLiteral("Reading the sampling results failed: %1").arg(result_text(failure->result())));
        return false;
    }
    // row_ is indexed by position in the channel list, codes and ranges by card channel: with
    // channels {0, 3}, row_[1] comes from codes[3].
    for (int index = 0; index < row_.size(); ++index) {
        const int channel = settings_.channels[static_cast<size_t>(index)];
        const unsigned char code = settings_.ranges[channel];
        const dq76180b::AdRange *range = dq76180b::find_ad_range(code);
        // Without a range there is no scale to convert by, so the value is 0.
        if (range == nullptr) {
            row_[index] = 0.0f;
        } else if (DQ76180B_cal_applies(settings_.calibration, static_cast<unsigned char>(channel), code)) {
            row_[index] = static_cast<float>(DQ76180B_cal_code_to_volts(
                settings_.calibration, static_cast<unsigned char>(channel), code, codes[channel]));
        } else {
            row_[index] = static_cast<float>(dq76180b::ad_volts(*range, codes[channel]));
        }
    }
    return true;
}

}  // namespace scope
