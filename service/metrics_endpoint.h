// SPDX-License-Identifier: MIT
// /metrics over HTTP, or HTTPS with the configured certificate, served by
// libmicrohttpd's own thread from the collector's latest round.
#pragma once

#include <memory>
#include <string>

#include "card_service.h"
#include "metrics_collector.h"
#include "metrics_config.h"

struct MHD_Daemon;

namespace dq76180bd {

class MetricsEndpoint {
public:
    MetricsEndpoint() = default;
    MetricsEndpoint(const MetricsEndpoint &) = delete;
    MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;
    ~MetricsEndpoint();

    // Reads the cards once, then serves; false, with why in `why`, when it
    // cannot listen or read the certificate.
    bool start(CardService &service, const MetricsConfig &config, std::string &why);
    // Stops serving first, then the reads.
    void stop();
    // Where it serves: "http://127.0.0.1:9618/metrics".
    const std::string &url() const { return url_; }

private:
    std::unique_ptr<MetricsCollector> collector_;
    MHD_Daemon *daemon_ = nullptr;
    std::string certificate_;  // PEM; the daemon reads them while it runs
    std::string private_key_;
    std::string url_;
};

}  // namespace dq76180bd
