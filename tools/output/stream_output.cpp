// SPDX-License-Identifier: MIT
#include "stream_output.h"

#include <cerrno>
#include <cstring>

#include "document.h"
#include "errors.h"
#include "values.h"

namespace dq76180b::tool {
namespace {

constexpr std::chrono::milliseconds kFinishBound{2000};
constexpr size_t kFileBuffer = 1 << 16;

}  // namespace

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
    std::ostream *out = &context.out;
    std::string name = "standard output";
    if (options.output != "-") {
        buffer_.resize(kFileBuffer);
        file_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        file_.open(options.output, std::ios::out | std::ios::trunc);
        if (!file_) throw CardError("cannot open " + options.output + ": " + std::strerror(errno));
        out = &file_;
        name = options.output;
    }
    const std::string format = options.json ? "jsonl" : options.format;
    if (format == "csv")
        sinks_.push_back(std::make_unique<CsvSink>(*out, name));
    else if (format == "jsonl")
        sinks_.push_back(std::make_unique<JsonLinesSink>(*out, name));
    else
        sinks_.push_back(std::make_unique<TextSink>(*out, name, text_header, text_row, text_summary));
    for (auto &sink : extension_sinks) sinks_.push_back(std::move(sink));
}

void StreamOutput::begin(const nlohmann::json &header) {
    begun_ = true;
    for (const auto &sink : sinks_) sink->begin(header);
}

void StreamOutput::record(const nlohmann::json &row) {
    for (const auto &sink : sinks_) sink->record(row);
}

bool StreamOutput::finish(const nlohmann::json &summary) {
    bool complete = true;
    for (const auto &sink : sinks_) complete = sink->finish(summary, kFinishBound) && complete;
    if (file_.is_open()) {
        file_.close();
        if (!file_) throw CardError("cannot write the output file: " + std::string(std::strerror(errno)));
    }
    return complete;
}

StreamResult stream_rows(StreamOutput &output, nlohmann::json &header, nlohmann::json &row,
                         const PeriodicLimits &limits, const StopSignal &stop, ProgressLine &progress,
                         const std::function<void()> &fill) {
    // Pointers into the row: each sample only overwrites numbers.
    nlohmann::json *sample = &row["sample"], *monotonic = &row["monotonic"], *realtime = &row["realtime"];
    StreamResult result;
    try {
        result.periodic = run_periodic(limits, stop, progress, [&](uint64_t index, const Timestamp &when) {
            fill();
            *sample = index;
            *monotonic = when.monotonic;
            *realtime = when.realtime;
            if (!output.begun()) {
                header["start"] = timestamp_json(when.monotonic, when.realtime);
                output.begin(header);
            }
            output.record(row);
        });
    } catch (const OutputError &error) {
        if (!error.reader_gone()) throw;
        result.reader_gone = true;
    }
    return result;
}

int finish_stream(StreamOutput &output, nlohmann::json &header, const StreamResult &result) {
    if (result.reader_gone) return 0;
    if (!output.begun()) {
        const Timestamp when = now();
        header["start"] = timestamp_json(when.monotonic, when.realtime);
        output.begin(header);
    }
    return output.finish(periodic_summary(result.periodic)) ? 0 : 1;
}

}  // namespace dq76180b::tool
