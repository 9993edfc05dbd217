// SPDX-License-Identifier: MIT
// `dq76180b service status` asks the card service through a module that
// the tool loads for that command alone, as `sim` does: gRPC costs nothing
// to every other command.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern "C" {
// The build's version; the tool loads no module of another.
const char *dq76180b_status_module_version();
// The service's answer to Status at `target` ("unix:PATH") as JSON; false
// with `error` set when it could not be asked. Throws nothing.
bool dq76180b_status_module_query(const char *target, nlohmann::json &status, std::string &error);
}
