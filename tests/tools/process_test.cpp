// SPDX-License-Identifier: MIT
// The real binary on the preloaded simulator: clean standard output, the
// end of a stream on SIGINT and SIGTERM, the hint when no node exists.
#include <signal.h>

#include "tool_test_support.h"

using dqtool::ToolProcess;
using dqtool::ToolRun;

namespace {

// Runs the tool binary as a child process on the preloaded simulator and judges it from outside,
// by exit status, standard output and standard error. A test builds a ToolProcess and calls
// finish(), which gathers the remaining output and collects the child. Tests that interrupt a
// command first call wait_for_lines(), so that the signal or the closed pipe meets a command
// already printing. Expected line counts include the header and closing lines around the rows.
TEST(ToolProcessTest, ListsTheSimulatedCardsAsJson) {
    ToolProcess tool({"list", "--json"}, "cards=0,3");
    const ToolRun run = tool.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json cards = run.json();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1]["card"], 3);
    EXPECT_EQ(run.err, "");
}

TEST(ToolProcessTest, NoDeviceNodeFailsWithTheHint) {
    ToolProcess tool({"info"}, "node=missing");
    const ToolRun run = tool.finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERR_OPEN_DEVICE (-103)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("dq76180b-sim"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// The parameter is the signal number to send. The values come from stop_signals(), so a signal
// added there is tested here as well.
class StreamSignal : public ::testing::TestWithParam<int> {};

TEST_P(StreamSignal, EndsTheStreamWithItsSummary) {
    ToolProcess tool({"ad", "stream", "--mode", "0", "--channels", "0-3", "--interval", "5ms", "--json"}, "");
    // Four lines are the header and samples 0 to 2, so the signal arrives in the middle of a
    // running stream.
    ASSERT_TRUE(tool.wait_for_lines(4));
    tool.signal(GetParam());
    const ToolRun run = tool.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    // The four lines waited for and the closing line make at least five. More rows may be printed
    // before the signal takes effect, so the count has no upper bound.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front()["type"], "header");
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i]["sample"], i - 1);
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["reason"], "signal");
    EXPECT_EQ(lines.back()["samples"], lines.size() - 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, StreamSignal, ::testing::ValuesIn(dqtool::stop_signals()), dqtool::signal_name);

}  // namespace

namespace {

TEST(ToolProcessTest, SigintEndsAnInterruptWatchWithItsSummary) {
    ToolProcess tool({"irq", "watch", "--sources", "ttl0.3,tc0", "--json"}, "");
    // The header alone is waited for. No interrupt is raised in this test, so only the summary may
    // follow it, which makes exactly two lines.
    ASSERT_TRUE(tool.wait_for_lines(1));
    tool.signal(SIGINT);
    const ToolRun run = tool.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines.front()["sources"], nlohmann::json({"ttl0.3", "tc0"}));
    EXPECT_EQ(lines.back()["type"], "summary");
    EXPECT_EQ(lines.back()["reason"], "signal");
}

}  // namespace

namespace {

// Every command that prints fails when its output cannot be written.
TEST(ToolProcessTest, FullOutputFailsEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"list"},           {"list", "--json"},      {"info"},        {"info", "--json"},
        {"selftest"},       {"ad", "read", "0"},     {"ttl", "get", "0"}, {"tc", "get", "0"},
        {"ad", "range", "0"}, {"ad", "stream", "--mode", "0", "--samples", "2", "--interval", "1ms"},
        {"--help"},         {"--version"},           {"ad", "--help"},
    };
    for (const std::vector<std::string> &args : commands) {
        // /dev/full can be opened but refuses every write with ENOSPC, whose system text is the
        // one expected below.
        ToolProcess tool(args, "", "/dev/full");
        const ToolRun run = tool.finish();
        EXPECT_EQ(run.status, 1) << testing::PrintToString(args) << ": " << run.err;
        EXPECT_NE(run.err.find("cannot write standard output: No space left on device"), std::string::npos)
            << testing::PrintToString(args) << ": " << run.err;
    }
}

}  // namespace

namespace {

// `| head -1`: the first failed write ends a repeated command at once, and
// quietly: the reader wanted no more.
TEST(ToolProcessTest, ClosedOutputEndsRepeatedCommandsQuietly) {
    const std::vector<std::vector<std::string>> commands = {
        {"ad", "read", "0", "--count", "100000", "--interval", "5ms"},
        {"ad", "stream", "--mode", "0", "--channels", "0", "--interval", "5ms"},
        {"tc", "watch", "0", "--interval", "5ms"},
    };
    for (const std::vector<std::string> &args : commands) {
        ToolProcess tool(args, "");
        ASSERT_TRUE(tool.wait_for_lines(1)) << testing::PrintToString(args);
        // The next write now finds no reader. The child starts with default signal handling, so
        // dying of SIGPIPE would show as status 141 (128 + 13), not 0.
        tool.close_output();
        // 100000 reads 5 ms apart would take some 500 s. A command that ignored the failed write
        // is killed after 10 s and shows as status 137.
        const ToolRun run = tool.finish(10);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << ": " << run.err;
        EXPECT_EQ(run.err, "") << testing::PrintToString(args);
    }
}

}  // namespace

namespace {

// A stream ends right after its last row: one row of an hour's interval
// comes at once and ends the stream, in single and continuous modes.
TEST(ToolProcessTest, StreamEndsRightAfterItsLastRow) {
    for (const char *mode : {"single", "0", "10"}) {
        ToolProcess tool({"ad", "stream", "--mode", mode, "--channels", "0", "--interval", "1h", "--samples", "1",
                          "--json"},
                         "");
        // A tool that slept through the interval after its last row would still be running after
        // 10 s, be killed and fail the status check.
        const ToolRun run = tool.finish(10);
        ASSERT_EQ(run.status, 0) << mode << ": " << run.err;
        const std::vector<nlohmann::json> lines = run.json_lines();
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[2]["reason"], "count");
    }
}

}  // namespace
