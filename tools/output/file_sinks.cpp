// SPDX-License-Identifier: MIT
#include "file_sinks.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace dq76180b::tool {
namespace {

constexpr double kFlushSeconds = 0.1;

// Header fields that the CSV repeats as comments, in this order.
constexpr const char *kCsvHeaderFields[] = {"card", "channel", "mode", "interval_s"};

// Numbers with to_chars (a stream's rows are most of the tool's own work),
// floats with six decimals: the largest double has 309 digits before them.
void append_float(std::string &text, double value) {
    // A sign, 309 digits, the point and 6 decimals make 317 characters, so 320 hold every finite
    // double.
    char digits[320];
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    text.append(digits, written.ptr);
}

template <typename Whole>
void append_whole(std::string &text, Whole value) {
    // The longest 64-bit values take 20 characters, sign included.
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Number rows carry doubles even for counts: 3.0 becomes "3" when whole and "3.000000" otherwise.
// A whole value must not be negative, since it is cast to an unsigned integer.
void append_number(std::string &text, double value, bool whole) {
    if (whole)
        append_whole(text, static_cast<uint64_t>(value));
    else
        append_float(text, value);
}

// Null adds nothing, which leaves an empty cell. Strings go without JSON's quotes, and booleans
// and nested values as JSON text.
void append_csv_value(std::string &text, const nlohmann::json &value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float: append_float(text, value.get<double>()); return;
        case nlohmann::json::value_t::number_unsigned: append_whole(text, value.get<uint64_t>()); return;
        case nlohmann::json::value_t::number_integer: append_whole(text, value.get<int64_t>()); return;
        case nlohmann::json::value_t::string: text += value.get_ref<const std::string &>(); return;
        case nlohmann::json::value_t::null: return;
        default: text += value.dump(); return;
    }
}

// A float as the JSON objects' own dump writes it: shortest round trip, null
// for what JSON cannot hold.
void append_json_float(std::string &text, double value) {
    // The library's to_chars takes finite values only, so NaN and infinity are caught first. 0.1
    // comes out as "0.1" here, where append_float gives "0.100000".
    if (!std::isfinite(value)) {
        text += "null";
        return;
    }
    char digits[64];
    text.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

std::string csv_value(const nlohmann::json &value) {
    std::string text;
    append_csv_value(text, value);
    return text;
}

}  // namespace

void LineWriter::line(std::string_view text) {
    text_.assign(text);
    end_line(monotonic_seconds());
}

void LineWriter::end_line(double now) {
    text_ += '\n';
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    // The time is checked only when a line arrives. After a flush at 10.00, a row at 10.05 does
    // not cause one and a row at 10.12 does. last_flush_ starts at -1, so the first line is
    // flushed at once.
    if (now - last_flush_ >= kFlushSeconds) {
        last_flush_ = now;
        out_.flush();
    }
    if (!out_) {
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
    std::string ranges;
    for (const nlohmann::json &channel : header.value("channels", nlohmann::json::array()))
        if (channel.contains("range"))
            ranges += (ranges.empty() ? "" : " ") + channel["name"].get<std::string>() + "=" +
                      channel["range"].get<std::string>();
    // Channels without a range are skipped, and without any range the whole line is left out.
    if (!ranges.empty()) writer_.line("# ranges: " + ranges);
    // Which columns a calibration table corrects, and the table's file.
    if (header.contains("calibration")) {
        const nlohmann::json &table = header["calibration"];
        // A string names the table's file, and the corrected channels follow it with their dates.
        // Anything else is written as "none" with the header's reason in brackets.
        std::string text = table["table"].is_string() ? table["table"].get<std::string>() + ":"
                                                      : "none (" + table.value("none", std::string()) + ")";
        for (const nlohmann::json &channel : header.value("channels", nlohmann::json::array()))
            if (channel.contains("calibration") && channel["calibration"].is_object())
                text += " " + channel["name"].get<std::string>() + "=" + channel["calibration"]["date"].get<std::string>() +
                        " (due " + channel["calibration"]["due"].get<std::string>() + ")";
        writer_.line("# calibration: " + text);
    }
    // Kept for record(), which writes its cells in this order, so begin() must come before the
    // first row.
    columns_ = header.value("columns", std::vector<std::string>{});
    std::string names = "monotonic_s";
    for (const std::string &column : columns_) names += "," + column;
    writer_.line(names);
}

void CsvSink::record(const nlohmann::json &row) {
    std::string &line = writer_.text();
    append_csv_value(line, row["monotonic"]);
    for (const std::string &column : columns_) {
        line += ',';
        const auto value = row.find(column);
        // A missing column still gets its comma, so later cells keep their place: columns ch0 and
        // ch3, with 12.5 as the time and only ch3 at 3.0, give "12.500000,,3.000000".
        if (value != row.end()) append_csv_value(line, *value);
    }
    writer_.end_line(monotonic_seconds());
}

bool CsvSink::record_numbers(const NumberRow &row) {
    std::string &line = writer_.text();
    append_number(line, row.monotonic, false);
    // The values go out by position with no look at columns_, so the row must hold them in the
    // header's column order.
    for (const double value : row.values) {
        line += ',';
        append_number(line, value, row.whole);
    }
    // The row's own time serves as the flush clock, which saves reading the clock for each row.
    writer_.end_line(row.monotonic);
    return true;
}

bool CsvSink::finish(const nlohmann::json &, std::chrono::milliseconds) {
    // The file ends with its last row, so that one reader serves every CSV.
    writer_.flush();
    return true;
}

void JsonLinesSink::begin(const nlohmann::json &header) {
    writer_.line(header.dump());
    // The keys in the object's own order; a column that shares a key with
    // another leaves the rows to the object.
    std::map<std::string, int> held{
        {"type", kType}, {"sample", kSample}, {"monotonic", kMonotonic}, {"realtime", kRealtime}};
    const nlohmann::json columns = header.value("columns", nlohmann::json::array());
    // A column named "sample", for example, fails to insert, and returning here leaves fields_
    // empty, which turns record_numbers() off.
    for (size_t i = 0; i < columns.size(); ++i)
        if (!columns[i].is_string() || !held.emplace(columns[i].get<std::string>(), static_cast<int>(i)).second) return;
    // Each key is quoted and escaped once here, so that a row only appends the finished text, such
    // as "ch0": with its colon.
    for (const auto &[key, index] : held) fields_.push_back({nlohmann::json(key).dump() + ":", index});
}

void JsonLinesSink::record(const nlohmann::json &row) { writer_.line(row.dump()); }

bool JsonLinesSink::record_numbers(const NumberRow &row) {
    // False tells the caller that nothing was written and the row has to go through record() as an
    // object.
    if (fields_.empty()) return false;
    std::string &text = writer_.text();
    for (const Field &field : fields_) {
        // text() returned an emptied string, so only the first field finds it empty and opens the
        // object. A filled fields_ holds at least the four fixed keys, so the closing brace always
        // has its partner.
        text += text.empty() ? '{' : ',';
        text += field.key;
        switch (field.held) {
            case kType: text += "\"sample\""; break;
            case kSample: append_whole(text, row.sample); break;
            case kMonotonic: append_json_float(text, row.monotonic); break;
            case kRealtime: append_json_float(text, row.realtime); break;
            // What remains is a column's index into row.values, which must therefore have a value
            // for each column of the header.
            default:
                if (row.whole)
                    append_whole(text, static_cast<uint64_t>(row.values[static_cast<size_t>(field.held)]));
                else
                    append_json_float(text, row.values[static_cast<size_t>(field.held)]);
        }
    }
    text += '}';
    writer_.end_line(row.monotonic);
    return true;
}

bool JsonLinesSink::finish(const nlohmann::json &summary, std::chrono::milliseconds) {
    writer_.line(summary.dump());
    writer_.flush();
    return true;
}

void TextSink::write(const Format &format, const nlohmann::json &object) {
    // A command may leave out a formatter, and calling an empty std::function would throw.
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
