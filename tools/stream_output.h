// Where a stream or a watch writes: -o FILE (or standard output) in one
// format, and the sinks of the extensions, all fed the same records.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_sinks.h"
#include "sink_extensions.h"
#include "tool_context.h"

namespace dq76180b::tool {

struct StreamOutputOptions {
    std::string output = "-";
    std::string format;
    bool json = false;
    std::vector<std::unique_ptr<SinkExtension>> extensions;
};

// -o, --format (one of `formats`, the first the default), --json for jsonl,
// and the extensions' options.
void add_stream_output_options(CLI::App &command, StreamOutputOptions &options, const std::vector<std::string> &formats);

class StreamOutput {
public:
    // Opens the file and makes every sink: call before the card is touched.
    // `text` formats the lines of the text format (where it is offered).
    StreamOutput(const StreamOutputOptions &options, ToolContext &context, const std::string &command,
                 TextSink::Format text_header = {}, TextSink::Format text_row = {}, TextSink::Format text_summary = {});

    void begin(const nlohmann::json &header);
    bool begun() const { return begun_; }
    void record(const nlohmann::json &row);
    // Ends every sink; false when one lost something.
    bool finish(const nlohmann::json &summary);

private:
    std::vector<char> buffer_;  // declared before the file, which uses it
    std::ofstream file_;
    std::vector<std::unique_ptr<RecordSink>> sinks_;
    bool begun_ = false;
};

}  // namespace dq76180b::tool
