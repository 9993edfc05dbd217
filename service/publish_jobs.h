// SPDX-License-Identifier: MIT
// The configured [[publish]] jobs: each a thread with a session of the
// service's own, publishing a card's analog inputs or interrupts through the
// tool's MQTT sink, with the same topics and messages as `ad stream --mqtt`
// and `irq watch --mqtt`. They start with the service and stop before the
// cards close.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "card_service.h"
#include "config_publish.h"

namespace dq76180bd {

class PublishJob;

class PublishJobs {
public:
    PublishJobs();
    ~PublishJobs();
    void start(CardService &service, const std::vector<PublishJobConfig> &configs);
    // Ends every job: its session, then its sink, flushed within 2 s.
    void stop();
    void describe(dq76180b::v1::ServiceStatus &status) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PublishJob>> jobs_;
};

}  // namespace dq76180bd
