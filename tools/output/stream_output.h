// SPDX-License-Identifier: MIT
// Where a stream or a watch writes: -o FILE (or standard output) in one
// format, and the sinks of the extensions, all fed the same records.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_sinks.h"
#include "periodic_loop.h"
#include "sink_extensions.h"
#include "tool_context.h"

namespace dq76180b::tool {

struct StreamOutputOptions {
    std::string output = "-";
    std::string format;
    bool json = false;
    std::string rotate;  // --rotate of the HDF5 format
    std::vector<std::unique_ptr<SinkExtension>> extensions;
};

// -o, --format (one of `formats`, the first the default), --json for jsonl,
// and the extensions' options.
void add_stream_output_options(CLI::App &command, StreamOutputOptions &options,
                               const std::vector<std::string> &formats);

class StreamOutput {
public:
    // Opens the file and makes every sink: call before the card is touched.
    // `text` formats the lines of the text format (where it is offered).
    StreamOutput(const StreamOutputOptions &options, ToolContext &context, const std::string &command,
                 TextSink::Format text_header = {}, TextSink::Format text_row = {}, TextSink::Format text_summary = {});

    void begin(const nlohmann::json &header);
    bool begun() const { return begun_; }
    void record(const nlohmann::json &row);
    // A row of the header's columns: the JSON row is made only for the
    // sinks that do not write numbers themselves.
    void record(const NumberRow &row);
    // Ends every sink; false when one lost something.
    bool finish(const nlohmann::json &summary);

private:
    // The JSON object of a number row, made once: each row overwrites its numbers.
    class RowObject {
    public:
        explicit RowObject(const nlohmann::json &columns);
        const nlohmann::json &of(const NumberRow &row);

    private:
        nlohmann::json row_;
        nlohmann::json *sample_, *monotonic_, *realtime_;
        std::vector<nlohmann::json *> values_;
    };

    std::vector<char> buffer_;  // declared before the file, which uses it
    std::ofstream file_;
    std::vector<std::unique_ptr<RecordSink>> sinks_;
    bool begun_ = false;
    nlohmann::json columns_;
    std::optional<RowObject> row_object_;
};

// The rows of a stream on the periodic schedule: `fill` puts one row's
// values into `values`, one per column of the header, whole numbers or
// floats as `whole` says (sample, monotonic and realtime are set here); the
// sinks begin with the header at the first row, whose time is the start.
struct StreamResult {
    PeriodicResult periodic;
    bool reader_gone = false;  // the reader of the output went away: stopped quietly
};
StreamResult stream_rows(StreamOutput &output, nlohmann::json &header, bool whole, const PeriodicLimits &limits,
                         const StopSignal &stop, ProgressLine &progress,
                         const std::function<void(std::vector<double> &values)> &fill);

// Ends the sinks (after the card is put back): the exit status.
int finish_stream(StreamOutput &output, nlohmann::json &header, const StreamResult &result);

}  // namespace dq76180b::tool
