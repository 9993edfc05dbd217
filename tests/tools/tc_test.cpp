// SPDX-License-Identifier: MIT
// `tc`: the setups reach the channel's registers, a running timer's count
// comes back as the simulator counts it, items keep the polarities.
#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Checks the tc subcommands in the test's own process: a command line goes through run_tool, then
// word_at or count_of looks at the simulated card without the tool. Settings last from one
// run_tool call to the next within a test, while SetUp powers up card 0 afresh for each test.
// Channel 0's words start at offset 0 and channel 1's at 32, with the same layout.
class Tc : public dqtool::ToolTest {};

// Uses EXPECT_EQ because the ASSERT_ macros cannot return from a function with a result. A failed
// peek is therefore reported and the test goes on with the value as it stands.
uint16_t word_at(uint16_t offset) {
    uint16_t value = 0;
    EXPECT_EQ(dq76180b_sim_peek(0, DQ76180B_SIM_BASE_WINDOW, 2, offset, &value), 0);
    return value;
}

uint32_t count_of(unsigned channel) {
    uint32_t count = 0;
    EXPECT_EQ(dq76180b_sim_tc_count(0, channel, &count), 0);
    return count;
}

TEST_F(Tc, ARunningTimerCountsMicroseconds) {
    ASSERT_EQ(run_tool({"tc", "timer", "1", "--preset", "1000", "--retrigger", "reload"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "start", "1"}).status, 0);
    ASSERT_EQ(dq76180b_sim_advance(250'000), 0);
    const dqtool::ToolRun run = run_tool({"tc", "get", "1", "count", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The tool and the simulator are read one after the other, so they agree only while the manual
    // clock adds no count in between.
    EXPECT_EQ(run.json()["value"], count_of(1));
    // The timer counts up from its preset: 1000 plus 250 microseconds for the advance of 250'000
    // gives 1250. It is a lower bound, not an exact count.
    EXPECT_GE(count_of(1), 1250u);
    const nlohmann::json all = run_tool({"tc", "get", "1", "--json"}).json();
    EXPECT_EQ(all["running"], true);
    EXPECT_EQ(all["mode"], "timer");
    EXPECT_EQ(all["retrigger"], "reload");
    EXPECT_EQ(all["preset"], 1000);
    ASSERT_EQ(run_tool({"tc", "stop", "1"}).status, 0);
    // Bit 0 of the channel's first word must be clear again once the timer is stopped.
    EXPECT_EQ(word_at(32) & 1, 0);
}

TEST_F(Tc, PwmByFrequencyAndDutyShowsTheClockCounts) {
    const dqtool::ToolRun run = run_tool({"tc", "pwm", "1", "--frequency", "1000", "--duty", "25", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json pwm = run.json();
    // The PWM clock runs at 33 MHz: 33000000 / 1000 Hz = 33000 counts, and 25 % of them is 8250.
    EXPECT_EQ(pwm["period"], 33000);
    EXPECT_EQ(pwm["duty"], 8250);
    EXPECT_DOUBLE_EQ(pwm["frequency_hz"].get<double>(), 1000.0);
    // Within the channel the period is at 12, the duty at 10 and the mode at 2, where 4 stands for
    // PWM.
    EXPECT_EQ(word_at(32 + 12), 33000);
    EXPECT_EQ(word_at(32 + 10), 8250);
    EXPECT_EQ(word_at(32 + 2), 4);
    // 65535 is the longest period 16 bits can hold: 33000000 / 65535 = 503.548 Hz. The setup does
    // not start the output, so the text names the command that does.
    EXPECT_EQ(run_tool({"tc", "pwm", "0", "--period", "65535", "--duty-counts", "32767"}).out,
              "tc0 pwm: period 65535 counts = 503.548 Hz (T=1.98591 ms), duty 32767 counts = 50 % "
              "(stopped: dq76180b tc start 0)\n");
}

// Periods are rounded to the nearest count; the duty is half the period
// unless given.
TEST_F(Tc, PwmRoundsThePeriodAndDefaultsToHalfDuty) {
    // An odd period has no whole half. Half of 4715 is 2357.5 and 2358 is expected, half of 1001
    // is 500.5 and 500 is expected; both fit rounding to the even count.
    const struct {
        std::vector<std::string> args;
        unsigned period, duty;
    } cases[] = {
        {{"--frequency", "1000"}, 33000, 16500},
        {{"--frequency", "6999.5"}, 4715, 2358},  // 4714.64 counts
        {{"--period", "1001"}, 1001, 500},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"tc", "pwm", "0", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const dqtool::ToolRun run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.json()["period"], c.period) << testing::PrintToString(c.args);
        EXPECT_EQ(run.json()["duty"], c.duty) << testing::PrintToString(c.args);
        EXPECT_EQ(word_at(12), c.period) << testing::PrintToString(c.args);
        EXPECT_EQ(word_at(10), c.duty) << testing::PrintToString(c.args);
    }
}

TEST_F(Tc, QuadratureAndCounterSetups) {
    ASSERT_EQ(run_tool({"tc", "quadrature", "0", "--code", "x4"}).status, 0);
    EXPECT_EQ(word_at(2), 8);
    EXPECT_EQ(word_at(20), 2);
    // Follows the quadrature setup on the same channel, so the mode word must change from 8 to 1
    // and not gather both.
    ASSERT_EQ(
        run_tool({"tc", "counter", "0", "--ti-mode", "gated", "--to-mode", "pulse", "--pulse-width", "20"}).status, 0);
    EXPECT_EQ(word_at(2), 1);
    // The masks leave out the polarity bits, which share these words with the modes: bit 2 here
    // and bit 3 in the word at 6.
    EXPECT_EQ(word_at(4) & 3, 1);
    EXPECT_EQ(word_at(6) & 7, 1);
    EXPECT_EQ(word_at(18), 20);
}

TEST_F(Tc, ItemsByNameKeepThePolarities) {
    // The polarities are set first, so each mode written afterwards must change its own bits and
    // leave the rest of the word.
    ASSERT_EQ(run_tool({"tc", "set", "0", "output-polarity", "1"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "set", "0", "gate-polarity", "1"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "set", "0", "to-mode", "toggle"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "set", "0", "ti-mode", "2"}).status, 0);
    // Toggle is code 4 and the output polarity is bit 3, so 4 + 8 = 0x000c. Below, input mode 2
    // and the gate polarity in bit 2 give 6.
    EXPECT_EQ(word_at(6), 0x000c);
    EXPECT_EQ(word_at(4), 0x0006);
    ASSERT_EQ(run_tool({"tc", "set", "0", "preset", "0x20003"}).status, 0);
    // A 32-bit preset is split over two words: 0x20003 puts 2 in the high word at 12 and 3 in the
    // low word at 10.
    EXPECT_EQ(word_at(12), 2);
    EXPECT_EQ(word_at(10), 3);
    ASSERT_EQ(run_tool({"tc", "set", "0", "count", "4294967295"}).status, 0);
    EXPECT_EQ(count_of(0), 4294967295u);
    EXPECT_EQ(run_tool({"tc", "get", "0", "to-mode"}).out, "tc0 to-mode: toggle (4)\n");
    EXPECT_EQ(run_tool({"tc", "get", "0", "output-polarity"}).out, "tc0 output-polarity: 1\n");
}

TEST_F(Tc, WatchPrintsTheCountEveryInterval) {
    // Replaces the manual clock of SetUp, so that the count moves on by itself between the rows.
    // It must come before the timer is set up, because it resets the cards.
    power_up({0}, true);
    ASSERT_EQ(run_tool({"tc", "timer", "0"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "start", "0"}).status, 0);
    const dqtool::ToolRun run = run_tool({"tc", "watch", "0,1", "--count", "3", "--interval", "10ms", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    // A header, three rows and the summary.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["columns"], nlohmann::json({"tc0", "tc1"}));
    EXPECT_LT(lines[1]["tc0"].get<uint32_t>(), lines[3]["tc0"].get<uint32_t>());
    // Channel 1 was never started, so its column stays at 0 beside the running channel 0.
    EXPECT_EQ(lines[3]["tc1"], 0);
    EXPECT_LE(lines[3]["tc0"].get<uint32_t>(), count_of(0));
    EXPECT_EQ(lines[4]["samples"], 3);
    const dqtool::ToolRun csv = run_tool({"tc", "watch", "1", "--count", "2", "--interval", "1ms", "--format", "csv"});
    EXPECT_EQ(csv.lines().at(4), "monotonic_s,tc1");
    // Four lines come before the column names at index 4 and two rows follow, so seven lines leave
    // no room for a closing line.
    EXPECT_EQ(csv.lines().size(), 7u);
}

}  // namespace
