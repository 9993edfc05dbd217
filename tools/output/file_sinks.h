// SPDX-License-Identifier: MIT
// The sinks that write a stream or a watch to a file or to standard output:
// CSV, JSON Lines, and text for people. Each writes whole lines only and
// flushes at least every 100 ms, so that a reader of a pipe sees rows as
// they come and an interrupted file ends with its last complete row.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "clock.h"
#include "errors.h"
#include "record_sink.h"

namespace dq76180b::tool {

// Writing failed. A reader that went away (EPIPE) ends the stream quietly.
class OutputError : public CardError {
public:
    OutputError(const std::string &message, bool reader_gone) : CardError(message), reader_gone_(reader_gone) {}
    bool reader_gone() const { return reader_gone_; }

private:
    bool reader_gone_;
};

// Lines to a stream, flushed by time; throws OutputError when writing fails.
class LineWriter {
public:
    LineWriter(std::ostream &out, std::string name) : out_(out), name_(std::move(name)) {}
    void line(std::string_view text);  // text without its newline
    void flush();
    // A line made in place, in one write: text() to append to, then
    // end_line with the monotonic time (the caller has it, from its row).
    std::string &text() {
        text_.clear();
        return text_;
    }
    void end_line(double now);

private:
    std::ostream &out_;
    std::string name_;
    std::string text_;  // kept: a line reuses its capacity
    double last_flush_ = -1;
};

// The CSV of a stream: comment lines with the header's fields, a line of
// column names, one row per record with the monotonic time first.
//   # dq76180b ad stream
//   # start: 2026-12-24T03:10:33.123456Z
//   # card: 0
//   ...
//   monotonic_s,ch0,ch3
class CsvSink : public RecordSink {
public:
    CsvSink(std::ostream &out, std::string name) : writer_(out, std::move(name)) {}
    void begin(const nlohmann::json &header) override;
    void record(const nlohmann::json &row) override;
    bool record_numbers(const NumberRow &row) override;
    bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) override;

private:
    LineWriter writer_;
    std::vector<std::string> columns_;
};

// One JSON object a line: the header, each record, the summary.
class JsonLinesSink : public RecordSink {
public:
    JsonLinesSink(std::ostream &out, std::string name) : writer_(out, std::move(name)) {}
    void begin(const nlohmann::json &header) override;
    void record(const nlohmann::json &row) override;
    bool record_numbers(const NumberRow &row) override;
    bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) override;

private:
    // A number row's keys in the order the JSON object writes them, each
    // with its "key": and what it holds: a column's index or one of these.
    enum Held : int { kType = -4, kSample, kMonotonic, kRealtime };
    struct Field {
        std::string key;
        int held;
    };
    LineWriter writer_;
    std::vector<Field> fields_;  // empty: rows go as JSON objects
};

// Lines for people, made by the command's own formatters (empty: no line).
class TextSink : public RecordSink {
public:
    using Format = std::function<std::string(const nlohmann::json &)>;
    TextSink(std::ostream &out, std::string name, Format header, Format row, Format summary)
        : writer_(out, std::move(name)),
          header_(std::move(header)),
          row_(std::move(row)),
          summary_(std::move(summary)) {}
    void begin(const nlohmann::json &header) override;
    void record(const nlohmann::json &row) override;
    bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) override;

private:
    void write(const Format &format, const nlohmann::json &object);
    LineWriter writer_;
    Format header_, row_, summary_;
};

}  // namespace dq76180b::tool
