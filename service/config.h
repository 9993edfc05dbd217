// SPDX-License-Identifier: MIT
// The service's configuration file: the command line's options and the
// outputs' safe state, checked whole before the service starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics_config.h"
#include "config_publish.h"
#include "remote_config.h"

namespace dq76180bd {

struct PortSafeState {
    bool declared = false;
    bool output = false;
    std::optional<uint8_t> value;
};

struct CardSafeState {
    unsigned card = 0;
    PortSafeState ports[2];
    std::vector<unsigned> stop_channels;
};

struct ServiceConfig {
    std::optional<std::string> socket;
    std::optional<std::size_t> queue_limit;
    std::vector<CardSafeState> safe_state;  // empty: outputs stay as the clients left them
    std::optional<MetricsConfig> metrics;   // none: no /metrics endpoint
    std::vector<PublishJobConfig> publish;
    RemoteConfig remote;
};

// Reads and checks `path`: false with one "path:line: what" per fault, and
// nothing of the file taken, when anything is wrong.
bool load_config(const std::string &path, ServiceConfig &config, std::vector<std::string> &errors);

}  // namespace dq76180bd
