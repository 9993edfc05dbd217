// SPDX-License-Identifier: MIT
#include "stream_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "document.h"
#include "errors.h"
#include "hdf5_output.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

// Turns the output options of a stream or watch into a list of sinks and passes the header, each
// row and the summary to them in that order. add_stream_output_options() must run before parsing,
// and the StreamOutput constructor after it, since the constructor reads the parsed values.
// stream_rows() then drives begin() and record() from the periodic loop, and finish_stream() ends
// the output and gives the exit code. Rows travel as numbers, and become JSON only for a sink that
// declines them.
constexpr std::chrono::milliseconds kFinishBound{2000};
constexpr size_t kFileBuffer = 1 << 16;

}  // namespace

// CLI11 keeps references to the fields of `options`, so it must outlive the parsing. `formats`
// must not be empty: its first entry is the default.
void add_stream_output_options(CLI::App &command, StreamOutputOptions &options,
                               const std::vector<std::string> &formats) {
    options.format = formats.front();
    command.add_option("-o,--output", options.output, "Write to FILE ('-': standard output, the default)")
        ->type_name("FILE");
    command
        .add_option("--format", options.format,
                    "Output format: " + join(formats, ", ") + " (default " + formats.front() + ")")
        ->check(CLI::IsMember(formats))
        ->type_name("FORMAT");
    command.add_flag("--json", options.json, "The same as --format jsonl");
    if (std::find(formats.begin(), formats.end(), "hdf5") != formats.end())
        command
            .add_option("--rotate", options.rotate,
                        "HDF5: a new file after this time (1h, 10min) or size of rows (100MB, 2GB); "
                        "files FILE-0001.h5, FILE-0002.h5, ...")
            ->type_name("TIME|SIZE");
    options.extensions = make_sink_extensions();
    for (const auto &extension : options.extensions) extension->add_options(command);
}

StreamOutput::StreamOutput(const StreamOutputOptions &options, ToolContext &context, const std::string &command,
                           TextSink::Format text_header, TextSink::Format text_row, TextSink::Format text_summary) {
    // The extensions first: a broker that cannot be used must not cost the
    // user the file that -o names.
    std::vector<std::unique_ptr<RecordSink>> extension_sinks;
    for (const auto &extension : options.extensions)
        if (auto sink = extension->make_sink(command)) extension_sinks.push_back(std::move(sink));
    // --json wins over --format when both are given.
    const std::string format = options.json ? "jsonl" : options.format;
    if (!options.rotate.empty() && format != "hdf5") throw UsageError("--rotate: only with --format hdf5");
    if (format == "hdf5") {
        sinks_.push_back(make_hdf5_sink(options.output, options.rotate));
        for (auto &sink : extension_sinks) sinks_.push_back(std::move(sink));
        return;
    }
    std::ostream *out = &context.out;
    std::string name = "standard output";
    if (options.output != "-") {
        buffer_.resize(kFileBuffer);
        // Set before open(), because libstdc++ ignores a buffer given to a file that is already
        // open.
        file_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        file_.open(options.output, std::ios::out | std::ios::trunc);
        if (!file_) throw CardError("cannot open " + options.output + ": " + std::strerror(errno));
        out = &file_;
        name = options.output;
    }
    if (format == "csv")
        sinks_.push_back(std::make_unique<CsvSink>(*out, name));
    else if (format == "jsonl")
        sinks_.push_back(std::make_unique<JsonLinesSink>(*out, name));
    else
        sinks_.push_back(std::make_unique<TextSink>(*out, name, text_header, text_row, text_summary));
    // After the file's sink, so each row reaches the file first.
    for (auto &sink : extension_sinks) sinks_.push_back(std::move(sink));
}

void StreamOutput::begin(const nlohmann::json &header) {
    begun_ = true;
    columns_ = header.value("columns", nlohmann::json::array());
    for (const auto &sink : sinks_) sink->begin(header);
}

void StreamOutput::record(const nlohmann::json &row) {
    for (const auto &sink : sinks_) sink->record(row);
}

// The JSON row is made at most once per call, when the first sink declines the numbers, and shared
// by the later ones. If every sink takes numbers, it is never built.
void StreamOutput::record(const NumberRow &row) {
    const nlohmann::json *object = nullptr;
    for (const auto &sink : sinks_) {
        if (sink->record_numbers(row)) continue;
        if (object == nullptr) {
            if (!row_object_) row_object_.emplace(columns_);
            object = &row_object_->of(row);
        }
        sink->record(*object);
    }
}

// Needs the columns that begin() stored, so it is first made while recording.
StreamOutput::RowObject::RowObject(const nlohmann::json &columns)
    : row_{{"type", "sample"}, {"sample", 0}, {"monotonic", 0.0}, {"realtime", 0.0}} {
    for (const nlohmann::json &name : columns) row_[name.get<std::string>()] = nullptr;
    // Pointers into the row once every key is in: each row only overwrites numbers.
    sample_ = &row_["sample"];
    monotonic_ = &row_["monotonic"];
    realtime_ = &row_["realtime"];
    for (const nlohmann::json &name : columns) values_.push_back(&row_[name.get<std::string>()]);
}

// Returns the same object each time, overwritten by the next call: a sink that keeps a row must
// copy it.
const nlohmann::json &StreamOutput::RowObject::of(const NumberRow &row) {
    *sample_ = row.sample;
    *monotonic_ = row.monotonic;
    *realtime_ = row.realtime;
    for (size_t i = 0; i < values_.size() && i < row.values.size(); ++i)
        if (row.whole)
            *values_[i] = static_cast<uint64_t>(row.values[i]);
        else
            *values_[i] = row.values[i];
    return row_;
}

bool StreamOutput::finish(const nlohmann::json &summary) {
    bool complete = true;
    // finish() stands left of && so that a sink is still finished after an earlier one reported a
    // loss. The bound is per sink: three sinks may take 6 seconds together.
    for (const auto &sink : sinks_) complete = sink->finish(summary, kFinishBound) && complete;
    if (file_.is_open()) {
        // Closing writes out what the buffer still holds, so a full disk may show only here.
        file_.close();
        if (!file_) throw CardError("cannot write the output file: " + std::string(std::strerror(errno)));
    }
    return complete;
}

StreamResult stream_rows(StreamOutput &output, nlohmann::json &header, bool whole, const PeriodicLimits &limits,
                         const StopSignal &stop, ProgressLine &progress,
                         const std::function<void(std::vector<double> &values)> &fill) {
    NumberRow row;
    row.values.resize(header.value("columns", nlohmann::json::array()).size());
    row.whole = whole;
    StreamResult result;
    try {
        result.periodic = run_periodic(limits, stop, progress, [&](uint64_t index, const Timestamp &when) {
            fill(row.values);
            row.sample = index;
            row.monotonic = when.monotonic;
            row.realtime = when.realtime;
            // The header waits for the first row, so its start time is that row's own, and a
            // fill() that throws on the first row leaves nothing begun.
            if (!output.begun()) {
                header["start"] = timestamp_json(when.monotonic, when.realtime);
                output.begin(header);
            }
            output.record(row);
        });
    } catch (const OutputError &error) {
        // A reader that went away (a closed pipe, say) ends the stream normally; other output
        // errors go on to the caller. `periodic` then keeps its initial value, as run_periodic()
        // did not return.
        if (!error.reader_gone()) throw;
        result.reader_gone = true;
    }
    return result;
}

int finish_stream(StreamOutput &output, nlohmann::json &header, const StreamResult &result) {
    if (result.reader_gone) return 0;
    // No row was recorded: the header is still written, with the present time as its start, before
    // the summary.
    if (!output.begun()) {
        const Timestamp when = now();
        header["start"] = timestamp_json(when.monotonic, when.realtime);
        output.begin(header);
    }
    return output.finish(periodic_summary(result.periodic)) ? 0 : 1;
}

}  // namespace dq76180b::tool
