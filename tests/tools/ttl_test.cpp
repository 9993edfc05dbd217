// SPDX-License-Identifier: MIT
// `ttl`: bytes and lines reach the simulated port, the loopback cable
// brings them back, direction and debounce by name.
#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Checks the ttl subcommands in the test's own process against the levels and registers of the
// simulated card. After power-up the loopback cable joins the two ports and port 1 is an input, so
// a test that drives port 1 first makes it an output and then reads the levels back on port 0.
class Ttl : public dqtool::ToolTest {};

uint8_t lines_of(unsigned port) {
    uint8_t levels = 0;
    EXPECT_EQ(dq76180b_sim_ttl_lines(0, port, &levels), 0);
    return levels;
}

TEST_F(Ttl, DrivesAPortAndReadsItBackThroughTheLoopback) {
    ASSERT_EQ(run_tool({"ttl", "dir", "1", "output"}).status, 0);
    ASSERT_EQ(run_tool({"ttl", "set", "1", "0xa5"}).status, 0);
    EXPECT_EQ(lines_of(1), 0xa5);
    const dqtool::ToolRun port = run_tool({"ttl", "get", "0", "--json"});
    ASSERT_EQ(port.status, 0) << port.err;
    EXPECT_EQ(port.json()["levels"], 0xa5);
    EXPECT_EQ(run_tool({"ttl", "get", "0"}).out, "port 0: 0xa5 (10100101)\n");

    ASSERT_EQ(run_tool({"ttl", "set", "1.0", "0"}).status, 0);
    ASSERT_EQ(run_tool({"ttl", "set", "1.6", "1"}).status, 0);
    // Writing one line must keep the other seven: 0xa5 without bit 0 is 0xa4, and with bit 6 it is
    // 0xe4.
    EXPECT_EQ(lines_of(1), 0xe4);
    const dqtool::ToolRun line = run_tool({"ttl", "get", "0.2", "--json"});
    EXPECT_EQ(line.json(), nlohmann::json({{"card", 0}, {"port", 0}, {"line", 2}, {"level", 1}}));
}

TEST_F(Ttl, ReadsTheInputsOfOutsideEquipment) {
    // Without the cable port 1 sees only the levels set here.
    ASSERT_EQ(dq76180b_sim_set_ttl_loopback(0, 0), 0);
    ASSERT_EQ(dq76180b_sim_set_ttl_inputs(0, 1, 0b0110'0001), 0);
    EXPECT_EQ(run_tool({"ttl", "get", "1"}).out, "port 1: 0x61 (01100001)\n");
    EXPECT_EQ(run_tool({"ttl", "get", "1.5"}).out, "port 1 line 5: 1\n");
}

TEST_F(Ttl, WritingAnInputPortSaysSo) {
    const dqtool::ToolRun run = run_tool({"ttl", "set", "1", "0b1"});
    // The write still succeeds; the remark goes to standard error alone.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("port 1 is an input"), std::string::npos) << run.err;
}

TEST_F(Ttl, DirectionAndDebounceByNameAndCode) {
    // Setting prints nothing; only showing does.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"ttl", "debounce", "1", "1ms"}, {"ttl", "debounce", "0", "2"}, {"ttl", "dir", "1", "output"}}) {
        const dqtool::ToolRun set = run_tool(args);
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out, "") << testing::PrintToString(args);
    }
    uint16_t code = 0;
    ASSERT_EQ(dq76180b_sim_peek(0, DQ76180B_SIM_BASE_WINDOW, 1, 18, &code), 0);
    // 3 is the code of 1ms. Port 0 was set after port 1, so this also shows that the second
    // setting left the first alone.
    EXPECT_EQ(code, 3);
    const nlohmann::json debounce = run_tool({"ttl", "debounce", "0", "--json"}).json();
    EXPECT_EQ(debounce["debounce"], "5ms");
    EXPECT_EQ(debounce["debounce_code"], 2);
    ASSERT_EQ(run_tool({"ttl", "dir", "0", "1"}).status, 0);
    EXPECT_EQ(run_tool({"ttl", "dir", "0"}).out, "port 0: direction output (1)\n");
}

}  // namespace
