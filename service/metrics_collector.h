// SPDX-License-Identifier: MIT
// The values /metrics shows: a thread of its own reads the configured
// analog channels and the timer/counter counts at the configured interval,
// each read whole between client calls, and keeps the service's counts of
// that moment. A value is shown only while its last read succeeded and is
// at most two intervals old, so a card that stops answering loses its
// series instead of keeping its last value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "card_service.h"
#include "metrics_config.h"

namespace dq76180bd {

class MetricsCollector {
public:
    using Clock = std::chrono::steady_clock;

    MetricsCollector(CardService &service, const MetricsConfig &config);
    ~MetricsCollector();

    // The first round is read before start() returns: the first scrape
    // finds values.
    void start();
    void stop();

    // The text exposition format (0.0.4) as of `now`.
    std::string render(Clock::time_point now) const;

private:
    struct Reading {
        bool ok = false;
        double value = 0;
        Clock::time_point at{};
    };
    struct CardReadings {
        std::map<unsigned, Reading> analog;  // by channel
        Reading counters[2];
        bool has_counters = false;  // the card is in the library's table
        bool round_ok = false;      // every read of the last round succeeded
        Clock::time_point round_at{};
        uint64_t analog_failed = 0;
        uint64_t counter_failed = 0;
    };

    void run();
    void collect();
    bool fresh(const Reading &reading, Clock::time_point now) const;

    CardService &service_;
    const MetricsConfig config_;
    mutable std::mutex mutex_;  // the readings and counts
    std::map<unsigned, CardReadings> cards_;
    ServiceCounts counts_;
    std::mutex stop_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dq76180bd
