// SPDX-License-Identifier: MIT
// The [metrics] section of the service's configuration: where /metrics is
// served, how often the cards are read, which analog channels, and whose
// calibration tables convert their codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dq76180bd {

struct MetricsAnalog {
    unsigned card = 0;
    std::vector<unsigned> channels;
};

struct MetricsConfig {
    std::string host;    // a numeric IPv4 or IPv6 address
    uint16_t port = 0;   // 0: any free port, logged at the start
    std::chrono::milliseconds interval{1000};
    std::string certificate;  // both or neither: HTTPS with them, else HTTP
    std::string private_key;
    std::vector<MetricsAnalog> analog;
    // The cards' tables: the system's, not a user's; read at the start.
    bool calibrated = true;
    std::string calibration_dir = "/etc/dq76180b/calibration";
};

}  // namespace dq76180bd
