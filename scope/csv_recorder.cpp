// SPDX-License-Identifier: MIT
#include "csv_recorder.h"

#include <time.h>

#include <cstdio>

#include "card_codes.h"

namespace scope {
namespace {

// Writes a recording as text: comment lines, a line of column names, then one line per row. open()
// only empties the file and keeps the header's data; the header text is built with the first row,
// or by close() when no row came. Both go through write_whole(), which on failure cuts the file
// back and closes it. After that write_row() returns false and close() has nothing left to do.
QByteArray header_text(const RecordingHeader &header, const QByteArray &start) {
    QByteArray text = "# dq76180b ad stream\n# start: " + start + "\n# card: " + QByteArray::number(header.card) +
                      "\n# mode: " + (header.mode < 0 ? QByteArray("single") : QByteArray::number(header.mode)) +
                      "\n# interval_s: " + QByteArray::number(header.interval_s, 'g', 12) + "\n# ranges:";
    QByteArray columns = "monotonic_s";
    for (size_t column = 0; column < header.channels.size(); ++column) {
        const QByteArray name = "ch" + QByteArray::number(header.channels[column]);
        // range_codes runs parallel to channels and must be at least as long. A code the range
        // table lacks is written as "off".
        const dq76180b::AdRange *range = dq76180b::find_ad_range(header.range_codes[column]);
        text += " " + name + "=" + (range != nullptr ? range->name : "off");
        columns += "," + name;
    }
    if (!header.calibration.isEmpty()) text += "\n# calibration: " + header.calibration;
    return text + "\n" + columns + "\n";
}

}  // namespace

QByteArray utc_timestamp(time_t seconds, long microseconds) {
    tm utc;
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Padded to six digits, so 1234 microseconds becomes ".001234Z".
    std::snprintf(text + length, sizeof text - length, ".%06ldZ", microseconds);
    return QByteArray(text);
}

QByteArray utc_timestamp_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The division truncates: 999999999 ns gives 999999, never a seventh digit.
    return utc_timestamp(now.tv_sec, now.tv_nsec / 1000);
}

CsvRecorder::~CsvRecorder() {
    QString ignored;
    close(&ignored);
}

bool CsvRecorder::open(const QString &path, const RecordingHeader &header, QString *error) {
    QString ignored;
    close(&ignored);
    file_.setFileName(path);
    // Unbuffered: each row reaches the file in one write.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot record to %1: %2").arg(path, file_.errorString());
        return false;
    }
    header_ = header;
    header_written_ = false;
    rows_ = 0;
    return true;
}

bool CsvRecorder::write_whole(const QByteArray &text, QString *error) {
    // The size to cut back to; a short write counts as a failure as well.
    const qint64 before = file_.size();
    if (file_.write(text) == text.size()) return true;
    *error = QStringLiteral("Recording to %1 stopped: %2").arg(file_.fileName(), file_.errorString());
    // The message is built before this, as resizing and closing may change the file's error
    // string.
    file_.resize(before);
    file_.close();
    return false;
}

bool CsvRecorder::write_row(double monotonic_s, const float *volts, QString *error) {
    // Leaves `error` untouched: the reason was given when the recording stopped.
    if (!file_.isOpen()) return false;
    QByteArray text;
    // The header shares one write with the first row, so a failure removes both.
    if (!header_written_) text = header_text(header_, utc_timestamp_now());
    text += QByteArray::number(monotonic_s, 'f', 6);
    for (size_t column = 0; column < header_.channels.size(); ++column)
        text += "," + QByteArray::number(static_cast<double>(volts[column]), 'f', 6);
    text += "\n";
    if (!write_whole(text, error)) return false;
    header_written_ = true;
    ++rows_;
    return true;
}

bool CsvRecorder::close(QString *error) {
    if (!file_.isOpen()) return true;
    if (!header_written_ && !write_whole(header_text(header_, utc_timestamp_now()), error)) return false;
    file_.close();
    return true;
}

}  // namespace scope
