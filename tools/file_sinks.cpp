/*
 * Writes a stream's header, rows and summary as CSV, as one JSON object a line, or as text from
 * the caller's formatters. A sink is used in the order begin, record for each row, finish; CsvSink
 * relies on it, because begin stores the columns that record looks up. All output goes through
 * LineWriter, which flushes at intervals and turns a failed stream into an OutputError.
 */
#include "file_sinks.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "clock.h"

namespace dq76180b::tool {
namespace {

// Flushing at most this often spares fast streams a flush per row.
constexpr double kFlushSeconds = 0.1;

// Header fields that the CSV repeats as comments, in this order.
constexpr const char *kCsvHeaderFields[] = {"card", "channel", "mode", "interval_s"};

// Floats get six decimals, and null becomes an empty field. Strings are written as they are,
// without CSV quoting.
std::string csv_value(const nlohmann::json &value) {
    char text[64];
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            std::snprintf(text, sizeof text, "%.6f", value.get<double>());
            return text;
        case nlohmann::json::value_t::number_unsigned:
            std::snprintf(text, sizeof text, "%" PRIu64, value.get<uint64_t>());
            return text;
        case nlohmann::json::value_t::number_integer:
            std::snprintf(text, sizeof text, "%" PRId64, value.get<int64_t>());
            return text;
        case nlohmann::json::value_t::string: return value.get<std::string>();
        case nlohmann::json::value_t::null: return "";
        default: return value.dump();
    }
}

}  // namespace

void LineWriter::line(const std::string &text) {
    out_ << text << '\n';
    const double now = monotonic_seconds();
    // The time is checked only when a line is written, so the last lines may wait in the buffer
    // until flush() is called.
    if (now - last_flush_ >= kFlushSeconds) {
        last_flush_ = now;
        out_.flush();
    }
    if (!out_) {
        // Saved first, because building the message could change errno. EPIPE is passed on as a
        // flag of its own: the reader has gone away.
        const int error = errno;
        throw OutputError("cannot write " + name_ + ": " + std::strerror(error), error == EPIPE);
    }
}

void LineWriter::flush() {
    out_.flush();
    if (!out_) {
        const int error = errno;
        throw OutputError("cannot write " + name_ + ": " + std::strerror(error), error == EPIPE);
    }
}

void CsvSink::begin(const nlohmann::json &header) {
    writer_.line("# dq76180b " + header.value("command", std::string()));
    if (header.contains("start")) writer_.line("# start: " + iso8601_utc(header["start"]["realtime"].get<double>()));
    for (const char *field : kCsvHeaderFields)
        if (header.contains(field)) {
            // Settings as given (0.1), not as a row's six decimals.
            const nlohmann::json &value = header[field];
            writer_.line(std::string("# ") + field + ": " +
                         (value.is_number_float() ? value.dump() : csv_value(value)));
        }
    // Becomes one comment such as "# ranges: a=x b=y", left out when no channel has a range.
    std::string ranges;
    for (const nlohmann::json &channel : header.value("channels", nlohmann::json::array()))
        if (channel.contains("range"))
            ranges += (ranges.empty() ? "" : " ") + channel["name"].get<std::string>() + "=" +
                      channel["range"].get<std::string>();
    if (!ranges.empty()) writer_.line("# ranges: " + ranges);
    columns_ = header.value("columns", std::vector<std::string>{});
    std::string names = "monotonic_s";
    for (const std::string &column : columns_) names += "," + column;
    writer_.line(names);
}

void CsvSink::record(const nlohmann::json &row) {
    std::string text = csv_value(row["monotonic"]);
    for (const std::string &column : columns_) {
        text += ',';
        // A missing column leaves its field empty but keeps the comma, so later fields stay in
        // place.
        const auto value = row.find(column);
        if (value != row.end()) text += csv_value(*value);
    }
    writer_.line(text);
}

bool CsvSink::finish(const nlohmann::json &, std::chrono::milliseconds) {
    // The file ends with its last row, so that one reader serves every CSV.
    writer_.flush();
    return true;
}

void JsonLinesSink::begin(const nlohmann::json &header) { writer_.line(header.dump()); }

void JsonLinesSink::record(const nlohmann::json &row) { writer_.line(row.dump()); }

bool JsonLinesSink::finish(const nlohmann::json &summary, std::chrono::milliseconds) {
    writer_.line(summary.dump());
    writer_.flush();
    return true;
}

void TextSink::write(const Format &format, const nlohmann::json &object) {
    // A formatter that is not set, or one that returns empty text, writes no line at all.
    if (!format) return;
    const std::string text = format(object);
    if (!text.empty()) writer_.line(text);
}

void TextSink::begin(const nlohmann::json &header) { write(header_, header); }

void TextSink::record(const nlohmann::json &row) { write(row_, row); }

bool TextSink::finish(const nlohmann::json &summary, std::chrono::milliseconds) {
    write(summary_, summary);
    writer_.flush();
    return true;
}

}  // namespace dq76180b::tool
