// SPDX-License-Identifier: MIT
// The output of a command that prints one document: JSON on one line with
// --json, else its text. Throws OutputError when it cannot be written.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tool_context.h"

namespace dq76180b::tool {

void print(ToolContext &context, bool json, const nlohmann::json &document, const std::string &text);

// {"monotonic": ..., "realtime": ...}: the two clocks of a record, in seconds.
nlohmann::json timestamp_json(double monotonic, double realtime);

}  // namespace dq76180b::tool
