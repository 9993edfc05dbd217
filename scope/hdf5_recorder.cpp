// SPDX-License-Identifier: MIT
#include "hdf5_recorder.h"

#include <dlfcn.h>
#include <time.h>

#include <cmath>
#include <exception>
#include <string>

#include "card_codes.h"
#include "hdf5_recording.h"

namespace scope {
namespace {

// Passes rows to the HDF5 writer and turns the exceptions it throws into a false result with a
// message. recording_ is set exactly while a recording is open: open() creates it, close() ends it
// and stop() drops it after an error, after which write_row() returns false and close() true. The
// wall clock is read for the first row only; later rows derive theirs from the monotonic time.
std::string iso8601(double realtime) {
    const double seconds = std::floor(realtime);
    return utc_timestamp(static_cast<time_t>(seconds), static_cast<long>((realtime - seconds) * 1e6)).toStdString();
}

// A double holding present-day seconds since 1970 resolves about 0.24 microseconds, enough for the
// six digits of iso8601().
double realtime_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The header as `ad stream` gives it to the writer.
nlohmann::json stream_header(const RecordingHeader &header) {
    // An explicit array, so that an empty channel list is written as [] and not null.
    nlohmann::json channels = nlohmann::json::array();
    for (size_t column = 0; column < header.channels.size(); ++column) {
        const dq76180b::AdRange *range = dq76180b::find_ad_range(header.range_codes[column]);
        nlohmann::json channel = {{"channel", header.channels[column]},
                                  {"range", range != nullptr ? range->name : "off"},
                                  {"range_code", header.range_codes[column]}};
        // calibration_dates may be shorter than channels, even empty; range_codes above may not.
        if (column < header.calibration_dates.size() && header.calibration_dates[column] != "none")
            channel["calibration"] = {{"date", header.calibration_dates[column].toStdString()}};
        channels.push_back(channel);
    }
    nlohmann::json result = {{"command", "dq76180b-scope"},
                             {"card", header.card},
                             {"interval_s", header.interval_s},
                             {"raw", false},
                             {"channels", channels}};
    // Both branches are wrapped as json because a string and an int have no common type: -1 gives
    // "single", 5 gives 5.
    result["mode"] = header.mode < 0 ? nlohmann::json("single") : nlohmann::json(header.mode);
    if (!header.calibration_table.isEmpty()) result["calibration"] = {{"table", header.calibration_table.toStdString()}};
    return result;
}

}  // namespace

// Defined here, where Recording is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Hdf5Recorder::Hdf5Recorder() = default;

Hdf5Recorder::~Hdf5Recorder() {
    QString ignored;
    close(&ignored);
}

bool Hdf5Recorder::open(const QString &path, const RecordingHeader &header, QString *error) {
    QString ignored;
    close(&ignored);
    dq76180b::hdf5::RecordingOptions options;
    options.path = path.toStdString();
    // The simulator, when the scope runs on it, is in the process (preloaded
    // or linked in), as the tool tells them apart.
    options.card_kind = dlsym(RTLD_DEFAULT, "dq76180b_sim_now") != nullptr ? "simulated" : "real";
    options.version = DQ76180B_SCOPE_VERSION;
    options.iso8601 = iso8601;
    try {
        recording_ = dq76180b::hdf5::Recording::open(options);
        nlohmann::json stream = stream_header(header);
        // Where no row comes, the file still says when it began.
        stream["start"] = {{"monotonic", 0.0}, {"realtime", realtime_now()}};
        recording_->start(stream);
    } catch (const std::exception &e) {
        // start() may throw after the writer was created; dropping it makes is_open() false again.
        recording_.reset();
        *error = QStringLiteral("Cannot record to %1: %2").arg(path, QString::fromStdString(e.what()));
        return false;
    }
    path_ = path;
    values_.assign(header.channels.size(), 0.0);
    rows_ = 0;
    return true;
}

// Drops the writer without calling end() on it. Returns false so that callers can pass the result
// straight on.
bool Hdf5Recorder::stop(const char *what, QString *error) {
    *error = QStringLiteral("Recording to %1 stopped: %2").arg(path_, QString::fromUtf8(what));
    recording_.reset();
    return false;
}

bool Hdf5Recorder::write_row(double monotonic_s, const float *volts, QString *error) {
    if (!recording_) return false;
    // rows_ grows only after a successful append, so the origins are taken once per recording.
    if (rows_ == 0) {
        realtime_origin_ = realtime_now();
        monotonic_origin_ = monotonic_s;
    }
    for (size_t column = 0; column < values_.size(); ++column) values_[column] = static_cast<double>(volts[column]);
    try {
        // With a first row at monotonic 100.0 and wall time 5000.0, a row at 100.5 gets 5000.5,
        // even if the system clock was set in between.
        recording_->append(rows_, monotonic_s, realtime_origin_ + (monotonic_s - monotonic_origin_), values_.data(),
                           values_.size());
    } catch (const std::exception &e) {
        return stop(e.what(), error);
    }
    ++rows_;
    return true;
}

bool Hdf5Recorder::close(QString *error) {
    if (!recording_) return true;
    try {
        recording_->end();
    } catch (const std::exception &e) {
        return stop(e.what(), error);
    }
    recording_.reset();
    return true;
}

}  // namespace scope
