// SPDX-License-Identifier: MIT
// `ad read` and `ad range`: DC levels put on the simulated inputs come back
// in volts and as raw codes.
#include <cmath>

#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Puts known DC levels on card 0 of the simulator, runs the read and range commands in the test
// process and compares what they print. Ranges set by one command stay on the card for the next,
// which several tests rely on. Volts are compared to within one code of the channel's span, here
// 20 V / 65536.
constexpr double kLsbPlusMinus10 = 20.0 / 65536;

class AdRead : public dqtool::ToolTest {};

TEST_F(AdRead, ReadsTheDcLevelsInVolts) {
    ASSERT_EQ(dq76180b_sim_set_dc(0, 0, 2.5), 0);
    ASSERT_EQ(dq76180b_sim_set_dc(0, 3, -7.25), 0);
    const dqtool::ToolRun run = run_tool({"ad", "read", "0,3", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json channels = run.json()["channels"];
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]["channel"], 0);
    EXPECT_NEAR(channels[0]["volts"].get<double>(), 2.5, kLsbPlusMinus10);
    EXPECT_EQ(channels[1]["range"], "+-10V");
    EXPECT_NEAR(channels[1]["volts"].get<double>(), -7.25, kLsbPlusMinus10);
}

TEST_F(AdRead, SetsTheRangeFirstAndReadsRawCodes) {
    ASSERT_EQ(dq76180b_sim_set_dc(0, 12, 1.25), 0);
    const dqtool::ToolRun run = run_tool({"ad", "read", "12", "--range", "0..5V", "--raw", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json channel = run.json()["channels"][0];
    EXPECT_EQ(channel["range"], "0..5V");
    // The expected code is 16384, a quarter of the 0..5V span.
    EXPECT_NEAR(channel["raw"].get<double>(), 1.25 / 5.0 * 65536, 1.0);
    const nlohmann::json ranges = run_tool({"ad", "range", "11-12", "--json"}).json()["channels"];
    // Channel 11 still has its earlier range, so the option changed only the channel that was
    // read.
    EXPECT_EQ(ranges[0]["range"], "+-10V");
    EXPECT_EQ(ranges[1]["range"], "0..5V");
}

TEST_F(AdRead, RepeatsAsJsonLinesAndSetsRangesByCode) {
    // A range may be given as a number; code 2 comes back as 0..10V below.
    ASSERT_EQ(run_tool({"ad", "range", "4-5", "2"}).status, 0);
    ASSERT_EQ(dq76180b_sim_set_dc(0, 4, 9.0), 0);
    const dqtool::ToolRun run = run_tool({"ad", "read", "4-5", "--count", "3", "--interval", "1ms", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> rows = run.json_lines();
    ASSERT_EQ(rows.size(), 3u);
    for (const nlohmann::json &row : rows) {
        EXPECT_EQ(row["channels"][0]["range"], "0..10V");
        // The span is 10 V here, so the tolerance is half that of +-10V.
        EXPECT_NEAR(row["channels"][0]["volts"].get<double>(), 9.0, 10.0 / 65536);
    }
    EXPECT_GT(rows[2]["monotonic"].get<double>(), rows[0]["monotonic"].get<double>());
}

TEST_F(AdRead, TextShowsEachChannelWithItsRange) {
    ASSERT_EQ(dq76180b_sim_set_dc(0, 1, 2.5), 0);
    const dqtool::ToolRun run = run_tool({"ad", "read", "1"});
    // 2.5 V is exactly 8192 steps of 20 V / 65536, so the text can be compared whole, without a
    // tolerance.
    EXPECT_EQ(run.out, "ch1   +-10V   2.500000 V\n");
}

TEST_F(AdRead, RefusesAStoppedChannelByName) {
    ASSERT_EQ(run_tool({"ad", "range", "7", "off"}).status, 0);
    const dqtool::ToolRun run = run_tool({"ad", "read", "6-7"});
    // Channel 6 is still on, yet one stopped channel in the list fails the whole command.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("card 0: channel 7 is off"), std::string::npos) << run.err;
}

}  // namespace
