// SPDX-License-Identifier: MIT
// The values /metrics shows: a thread of its own reads the configured
// analog channels and the timer/counter counts at the configured interval,
// each read whole between client calls, and keeps the service's counts of
// that moment. A value is shown only while its last read succeeded and is
// at most two intervals old, so a card that stops answering loses its
// series instead of keeping its last value.
//
// Analog values are read as codes and converted with the card's table from
// the configured directory, found once, when the card first answers: a
// table edited later takes effect at the service's next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "DQ76180B_calibration.h"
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
        unsigned char range = 0;   // analog: the range it was converted in
        bool calibrated = false;   // analog: the table's entry converted it
        const char *unit = nullptr;  // analog: the table's unit, with unit_value
        double unit_value = 0;
    };
    struct TableFree {
        void operator()(DQ76180B_Calibration *table) const { DQ76180B_cal_free(table); }
    };
    // A card's table, as found when the card first answered.
    struct CardTable {
        bool found = false;  // looked for
        bool refused = false;
        std::unique_ptr<DQ76180B_Calibration, TableFree> table;
        std::set<std::pair<unsigned, unsigned>> due_warned;  // (channel, range)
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
    void find_table(unsigned card, CardTable &found);
    bool read_analog(unsigned card, unsigned channel, CardTable &table, Reading &reading);
    void render_calibration(std::string &out, Clock::time_point now) const;
    bool fresh(const Reading &reading, Clock::time_point now) const;

    CardService &service_;
    const MetricsConfig config_;
    mutable std::mutex mutex_;  // the readings and counts
    std::map<unsigned, CardReadings> cards_;
    std::map<unsigned, CardTable> tables_;  // the cards of [[metrics.analog]]; written under mutex_
    ServiceCounts counts_;
    std::mutex stop_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dq76180bd
