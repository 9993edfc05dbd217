// SPDX-License-Identifier: MIT
// Writes an acquisition to an HDF5 file in the layout of the tool's
// `ad stream --format hdf5` (common/hdf5), so that h5py and the simulator's
// replay read a scope recording as they read the tool's: readable while it
// is written, flushed at least once a second, and on a full disk whole up to
// its last flush. Built where the build has HDF5 (DQ76180B_WITH_HDF5).
#pragma once

#include <memory>
#include <vector>

#include "csv_recorder.h"

namespace dq76180b::hdf5 {
class Recording;
}

namespace scope {

class Hdf5Recorder final : public Recorder {
public:
    Hdf5Recorder();
    ~Hdf5Recorder() override;
    bool open(const QString &path, const RecordingHeader &header, QString *error) override;
    bool write_row(double monotonic_s, const float *volts, QString *error) override;
    bool close(QString *error) override;

    bool is_open() const override { return recording_ != nullptr; }
    QString path() const override { return path_; }
    uint64_t rows() const override { return rows_; }

private:
    bool stop(const char *what, QString *error);

    std::unique_ptr<dq76180b::hdf5::Recording> recording_;
    QString path_;
    std::vector<double> values_;  // one row's volts, sized at open
    uint64_t rows_ = 0;
    // The wall clock of the first row, against its monotonic time: later
    // rows' realtime_s follow the monotonic clock.
    double realtime_origin_ = 0, monotonic_origin_ = 0;
};

}  // namespace scope
