// SPDX-License-Identifier: MIT
#include "document.h"

#include "file_sinks.h"

namespace dq76180b::tool {

void print(ToolContext &context, bool json, const nlohmann::json &document, const std::string &text) {
    LineWriter writer(context.out, "standard output");
    if (json)
        context.out << document.dump() << '\n';
    else
        context.out << text;
    // The LineWriter writes no line here, as both branches go straight to the stream. Its flush()
    // turns a failed stream into an OutputError that names standard output.
    writer.flush();
}

nlohmann::json timestamp_json(double monotonic, double realtime) {
    return {{"monotonic", monotonic}, {"realtime", realtime}};
}

}  // namespace dq76180b::tool
