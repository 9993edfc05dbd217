// SPDX-License-Identifier: MIT
// The values /metrics shows, from the simulated card: a value while its read
// is fresh, none once the read failed or is more than two intervals old.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "DQ76180B.h"
#include "card_service.h"
#include "dq76180b_sim.h"
#include "metrics_collector.h"

namespace {

using dq76180bd::MetricsCollector;
using namespace std::chrono_literals;

// Long enough that the collector's own rounds stay out of the test.
constexpr std::chrono::milliseconds kInterval = 1h;
constexpr char kVolts[] = "dq76180b_analog_volts{card=\"0\",channel=\"3\"} 2.5\n";

bool shows(const std::string &text, const std::string &line) {
    return text.find(line) != std::string::npos;
}

class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
        ASSERT_EQ(dq76180b_sim_set_dc(0, 3, 2.5), 0);
        ASSERT_EQ(service_.start_cards(), 0);
        config_.interval = kInterval;
        config_.analog.push_back({0, {3}});
    }
    void TearDown() override {
        dq76180b_sim_clear_failures();
        service_.close_card();
    }

    dq76180bd::CardService service_{16};
    dq76180bd::MetricsConfig config_;
};

TEST_F(Collector, AValueStaysForTwoIntervalsAfterItsReadAndNoLonger) {
    MetricsCollector collector(service_, config_);
    const auto before = MetricsCollector::Clock::now();
    collector.start();  // reads the first round
    const auto after = MetricsCollector::Clock::now();

    const std::string fresh = collector.render(before + 2 * kInterval);
    EXPECT_TRUE(shows(fresh, kVolts)) << fresh;
    EXPECT_TRUE(shows(fresh, "dq76180b_card_up{card=\"0\"} 1\n")) << fresh;
    EXPECT_TRUE(shows(fresh, "dq76180b_tc_counts{card=\"0\",channel=\"1\"} 0\n")) << fresh;

    // As when the next round hangs in a read: nothing newer comes.
    const std::string old = collector.render(after + 2 * kInterval + 1ns);
    EXPECT_FALSE(shows(old, "dq76180b_analog_volts{")) << old;
    EXPECT_FALSE(shows(old, "dq76180b_tc_counts{")) << old;
    EXPECT_TRUE(shows(old, "dq76180b_card_up{card=\"0\"} 0\n")) << old;
    collector.stop();
}

TEST_F(Collector, AFailedReadShowsNoValueAndIsCounted) {
    dq76180b_sim_failure failure;
    dq76180b_sim_failure_init(&failure);
    ASSERT_EQ(dq76180b_sim_inject(&failure), 0);
    MetricsCollector collector(service_, config_);
    collector.start();
    const std::string text = collector.render(MetricsCollector::Clock::now());
    EXPECT_FALSE(shows(text, "dq76180b_analog_volts{")) << text;
    EXPECT_FALSE(shows(text, "dq76180b_tc_counts{")) << text;
    EXPECT_TRUE(shows(text, "dq76180b_card_up{card=\"0\"} 0\n")) << text;
    EXPECT_TRUE(shows(text, "dq76180b_analog_reads_failed_total{card=\"0\"} 1\n")) << text;
    EXPECT_TRUE(shows(text, "dq76180b_tc_reads_failed_total{card=\"0\"} 2\n")) << text;
}

}  // namespace
