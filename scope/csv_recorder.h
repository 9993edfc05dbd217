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
#include <vector>

namespace scope {

struct RecordingHeader {
    unsigned card = 0;
    int mode = -1;  // continuous-sampling mode, or -1 for single conversions
    double interval_s = 0.1;
    std::vector<int> channels;                // in column order
    std::vector<unsigned char> range_codes;   // of each column
    QByteArray calibration;                   // the calibration line's text; none when empty
};

class CsvRecorder {
public:
    ~CsvRecorder();
    // Creates (or empties) the file. The header goes out with the first row,
    // whose wall-clock time it states.
    bool open(const QString &path, const RecordingHeader &header, QString *error);
    // Writes one row; on a write error the recording ends, the file is cut
    // back to its last complete row and false is returned with the reason.
    bool write_row(double monotonic_s, const float *volts, QString *error);
    // Ends the recording (a recording without rows still gets its header).
    bool close(QString *error);

    bool is_open() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    uint64_t rows() const { return rows_; }

private:
    bool write_whole(const QByteArray &text, QString *error);

    QFile file_;
    RecordingHeader header_;
    bool header_written_ = false;
    uint64_t rows_ = 0;
};

// The UTC wall clock now, as the header's start line writes it.
QByteArray utc_timestamp_now();

}  // namespace scope
