// SPDX-License-Identifier: MIT
// Where the rows of a stream and the events of a watch go: a file in CSV or
// JSON Lines, a broker, or several at once. Every sink receives the same
// JSON object per row or event, as the JSON Lines output writes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace dq76180b::tool {

// One row of a stream as numbers, the columns in the header's order: what
// the JSON row holds, for the sinks that write it without that object.
struct NumberRow {
    uint64_t sample = 0;
    double monotonic = 0, realtime = 0;
    std::vector<double> values;  // sized once, to the columns
    bool whole = false;          // whole numbers (codes, counts), else floats
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // The stream's header (card, mode, channels and their ranges, start time).
    virtual void begin(const nlohmann::json &header) = 0;
    // One row of samples or one event. Must not block on the network or on
    // anything slower than a local file: the card's timing depends on it.
    virtual void record(const nlohmann::json &row) = 0;
    // The same row as numbers: false (the default) to be given the JSON row
    // instead. A stream's rows are most of the tool's own work.
    virtual bool record_numbers(const NumberRow &) { return false; }
    // The end of the stream: write the end, flush within `bound`. Returns
    // false when something was lost (the sink has said what on stderr).
    virtual bool finish(const nlohmann::json &summary, std::chrono::milliseconds bound) = 0;
};

}  // namespace dq76180b::tool
