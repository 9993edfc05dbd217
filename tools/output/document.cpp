// SPDX-License-Identifier: MIT
#include "document.h"

namespace dq76180b::tool {

void print(ToolContext &context, bool json, const nlohmann::json &document, const std::string &text) {
    if (json)
        context.out << document.dump() << '\n';
    else
        context.out << text;
    context.out.flush();
}

nlohmann::json timestamp_json(double monotonic, double realtime) {
    return {{"monotonic", monotonic}, {"realtime", realtime}};
}

}  // namespace dq76180b::tool
