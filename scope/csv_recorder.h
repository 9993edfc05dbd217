// SPDX-License-Identifier: MIT
// Writes an acquisition to a CSV file in the format of the command-line
// tool's stream, so that one reader serves both:
//   # dq76180b ad stream
//   # start: 2026-12-24T03:10:33.123456Z
//   # card: 0
//   # mode: 5                 (or "single")
//   # interval_s: 0.1
//   # ranges: ch0=+-10V ch3=0..5V
//   # calibration: PATH: ch3=2027-01-03 (due 2028-01-03)   (or "none (why)")
//   monotonic_s,ch0,ch3
//   81234.500012,2.500000,1.250000
// Every row goes to the file whole, so a recording that stops, however it
// stops, ends with its last complete row.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <ctime>
#include <vector>

namespace scope {

struct RecordingHeader {
    unsigned card = 0;
    int mode = -1;  // continuous-sampling mode, or -1 for single conversions
    double interval_s = 0.1;
    std::vector<int> channels;                // in column order
    std::vector<unsigned char> range_codes;   // of each column
    QByteArray calibration;                   // the calibration line's text; none when empty
    QByteArray calibration_table;             // the table's path; empty: none
    std::vector<QByteArray> calibration_dates;  // of each column's entry, "none" where none applies
};

// A recording's file, CSV or HDF5 (hdf5_recorder.h).
class Recorder {
public:
    virtual ~Recorder() = default;
    // Creates (or empties) the file. The header goes out with the first row,
    // whose wall-clock time it states.
    virtual bool open(const QString &path, const RecordingHeader &header, QString *error) = 0;
    // Writes one row; on a write error the recording ends, the file keeps
    // what was written whole and false is returned with the reason.
    virtual bool write_row(double monotonic_s, const float *volts, QString *error) = 0;
    // Ends the recording (a recording without rows still gets its header).
    virtual bool close(QString *error) = 0;
    virtual bool is_open() const = 0;
    virtual QString path() const = 0;
    virtual uint64_t rows() const = 0;
};

// On a write error the file is cut back to its last complete row.
class CsvRecorder final : public Recorder {
public:
    ~CsvRecorder() override;
    bool open(const QString &path, const RecordingHeader &header, QString *error) override;
    bool write_row(double monotonic_s, const float *volts, QString *error) override;
    bool close(QString *error) override;

    bool is_open() const override { return file_.isOpen(); }
    QString path() const override { return file_.fileName(); }
    uint64_t rows() const override { return rows_; }

private:
    bool write_whole(const QByteArray &text, QString *error);

    QFile file_;
    RecordingHeader header_;
    bool header_written_ = false;
    uint64_t rows_ = 0;
};

// A UTC wall-clock time as the header's start line writes it, and now.
QByteArray utc_timestamp(time_t seconds, long microseconds);
QByteArray utc_timestamp_now();

}  // namespace scope
