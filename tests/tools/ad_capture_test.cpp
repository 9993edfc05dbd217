// SPDX-License-Identifier: MIT
// `ad capture` on the simulator: captures of a 5 Hz sine with the crossing
// where the trigger row says, a TTL edge, a stop that ends at once, and the
// refusals.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Runs `ad capture` against simulated card 0 and checks its exit status, its parsed CSV or JSON
// lines and its error text. The fixture powers the card up before each of its tests. A test then
// puts a signal on the inputs and calls run_tool, which hands back the finished run. Where the
// input has to change during the run, a second thread drives it. The SIGINT test instead starts
// the tool as a process of its own, so that the signal reaches the tool and not the test program.
class AdCapture : public dqtool::ToolTest {
protected:
    // The real-time clock: the rows follow the sine as it moves.
    void SetUp() override { power_up({0}, true); }
    // ASSERT_EQ needs a function that returns void, and a failure leaves only this helper: it is
    // recorded, but the calling test carries on.
    static void sine(unsigned channel, double hz) {
        const dq76180b_sim_signal signal{DQ76180B_SIM_SINE, 5.0, 0.0, hz, 0.0};
        ASSERT_EQ(dq76180b_sim_set_signal(0, channel, &signal), 0);
    }
};

// Empty cells in the middle are kept, but getline yields nothing after a final comma: "a,,b" gives
// three cells, "a,b," gives two.
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

TEST_F(AdCapture, TenRisingCapturesHaveTheCrossingAtTheirTriggerRow) {
    sine(0, 5);
    // 1 ms rows, 200 a period: 100 before the trigger, 20 after.
    const dqtool::ToolRun run = run_tool({"ad", "capture", "--channels", "0", "--trigger", "level:0:0:rising", "--pre",
                                          "100", "--post", "20", "--captures", "10", "--interval", "1ms"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Rows are grouped by the capture number in column 2; column 1 holds the volts and column 3
    // the trigger mark.
    std::map<unsigned, std::vector<std::vector<std::string>>> captures;
    for (const std::string &line : run.lines()) {
        // Only data rows may pass: std::stoul below would throw on the text of a header line.
        if (line.empty() || line[0] == '#' || line.rfind("monotonic_s", 0) == 0) continue;
        const std::vector<std::string> row = cells(line);
        ASSERT_EQ(row.size(), 4u) << line;
        captures[static_cast<unsigned>(std::stoul(row[2]))].push_back(row);
    }
    ASSERT_EQ(captures.size(), 10u) << run.out;
    for (const auto &[number, rows] : captures) {
        // 100 rows before the trigger, the trigger row itself and 20 after make 121.
        ASSERT_EQ(rows.size(), 121u) << "capture " << number;
        // -1 stands for "not found", so a capture without a crossing or without a mark also fails
        // the checks below.
        long crossing = -1, marked = -1;
        // Starts at 1 because each row is compared with the one before. 121 rows span 120 ms, less
        // than the 200 ms period, so a capture has room for one rising crossing.
        for (size_t i = 1; i < rows.size(); ++i)
            if (crossing < 0 && std::stod(rows[i - 1][1]) < 0 && std::stod(rows[i][1]) >= 0)
                crossing = static_cast<long>(i);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][3] == "1") {
                EXPECT_EQ(marked, -1) << "two trigger rows in capture " << number;
                marked = static_cast<long>(i);
            }
        // The crossing read from the volts may be one row off; the mark must be at exactly row
        // 100.
        EXPECT_NEAR(crossing, 100, 1) << "capture " << number;
        EXPECT_EQ(marked, 100) << "capture " << number;
    }
}

TEST_F(AdCapture, JsonLinesMarkTheTriggerRowOfATtlEdge) {
    // Line 0.2 as a square wave of 10 ms, whenever the capture starts.
    std::atomic<bool> ended{false};
    // Each level lasts 5 ms, and 0x04 is bit 2, the line the trigger names. The 1000 steps bound
    // the thread to roughly 5 s if no edge is ever taken.
    std::thread square([&ended] {
        for (int i = 0; i < 1000 && !ended; ++i) {
            dq76180b_sim_set_ttl_inputs(0, 0, i % 2 ? 0x04 : 0x00);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const dqtool::ToolRun run = run_tool({"ad", "capture", "--channels", "1", "--trigger", "ttl:0.2", "--pre", "3",
                                          "--post", "2", "--mode", "single", "--interval", "1ms", "--json"});
    // Set before the join, which would otherwise wait for the remaining steps. The join comes
    // before the first ASSERT, since returning with a joinable std::thread terminates the program.
    ended = true;
    square.join();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    // Header, capture line, 3 + 1 + 2 rows and the end line: 9 in all.
    ASSERT_EQ(lines.size(), 1u + 1u + 6u + 1u) << run.out;
    EXPECT_EQ(lines[0]["trigger"], "ttl:0.2");
    EXPECT_EQ(lines[1]["type"], "capture");
    EXPECT_EQ(lines[1]["trigger_index"], 3);
    EXPECT_EQ(lines[1]["forced"], false);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[2 + i]["trigger"], i == 3) << lines[2 + i];
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["captures"], 1);
}

TEST_F(AdCapture, AutoModeCapturesWithoutATrigger) {
    // A steady 1 V never crosses the 3 V level, so only the 20 ms timeout can bring about a
    // capture.
    ASSERT_EQ(dq76180b_sim_set_dc(0, 0, 1.0), 0);
    const dqtool::ToolRun run =
        run_tool({"ad", "capture", "--channels", "0", "--trigger", "level:0:3", "--mode", "auto", "--timeout", "20ms",
                  "--pre", "2", "--post", "2", "--interval", "1ms", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[1]["forced"], true);
    for (size_t i = 2; i < 7; ++i) EXPECT_EQ(lines[i]["trigger"], false);
    EXPECT_EQ(lines.back()["forced"], 1);
}

TEST_F(AdCapture, SamplesEndsAWaitWithoutCaptures) {
    ASSERT_EQ(dq76180b_sim_set_dc(0, 0, 1.0), 0);
    const dqtool::ToolRun run = run_tool({"ad", "capture", "--channels", "0", "--trigger", "level:0:3", "--samples",
                                          "30", "--interval", "0", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    // Header and end only: the 30 samples were taken and counted, but none was written as a row.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines.back()["reason"], "count");
    EXPECT_EQ(lines.back()["samples"], 30);
    EXPECT_EQ(lines.back()["captures"], 0);
}

// The arguments are added to a common `ad capture -o` command; the message is a part of the error
// output, not the whole of it.
struct Refusal {
    std::vector<std::string> args;
    const char *message;
};

TEST_F(AdCapture, RefusesWhatCannotWorkWritingNothing) {
    // The range set here stays for the later runs, and the second refusal depends on it: -0.5 V
    // lies outside 0..5V.
    ASSERT_EQ(run_tool({"ad", "range", "2", "0..5V"}).status, 0);
    const std::string path = ::testing::TempDir() + "capture_refused.csv";
    // The --pre limit in the third message is 1048576 - 100 - 1 = 1048475, the 1 being the trigger
    // row.
    const Refusal refusals[] = {
        {{"--channels", "0", "--trigger", "level:0:10.5"},
         "--trigger level: 10.5 V is outside channel 0's range +-10V (-10 V to 10 V)"},
        {{"--channels", "2", "--trigger", "level:2:-0.5"},
         "--trigger level: -0.5 V is outside channel 2's range 0..5V (0 V to 5 V)"},
        {{"--channels", "0", "--trigger", "level:0:0", "--pre", "1048500", "--post", "100"},
         "--pre: a capture holds at most 1048576 rows: with --post 100, --pre up to 1048475"},
        {{"--channels", "0", "--trigger", "level:1:0"}, "--trigger level: channel 1 is not among the channels written"},
        {{"--channels", "0", "--trigger", "level:0:0:up"}, "--trigger: the slope is rising, falling or either"},
        {{"--channels", "0", "--trigger", "ttl:0"}, "--trigger ttl: name the line as PORT.LINE"},
        {{"--channels", "0", "--trigger", "level:0:0", "--raw"}, "the level is in volts; leave out --raw"},
        {{"--channels", "0", "--trigger", "level:0:0", "--mode", "single", "--captures", "2"},
         "single mode makes one capture"},
    };
    for (const Refusal &refusal : refusals) {
        // A file left by an earlier case would make the check for no file fail for this one.
        std::remove(path.c_str());
        std::vector<std::string> args = {"ad", "capture", "-o", path};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const dqtool::ToolRun run = run_tool(args);
        EXPECT_NE(run.status, 0) << refusal.message;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was made for: " << refusal.message;
    }
}

TEST(AdCaptureProcess, SigintEndsAWaitingCaptureAtOnce) {
    // A level the DC never reaches: the capture waits until the signal.
    dqtool::ToolProcess tool({"ad", "capture", "--channels", "0", "--trigger", "level:0:5", "--pre", "10",
                              "--interval", "1ms", "--json"},
                             "card0.ad0=dc,1");
    // The header line shows that the tool is up and writing before the signal is sent.
    ASSERT_TRUE(tool.wait_for_lines(1));
    const auto sent = std::chrono::steady_clock::now();
    tool.signal(SIGINT);
    const dqtool::ToolRun run = tool.finish();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(run.status, 0) << run.err;
    // At once: far within the 20 s that finish waits.
    EXPECT_LT(took, 5.0);
    const std::vector<nlohmann::json> lines = run.json_lines();
    // Even when cancelled, the output is a header and a closing end line, with no partial capture
    // between them.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines.back()["type"], "end");
    EXPECT_EQ(lines.back()["cancelled"], true);
    EXPECT_EQ(lines.back()["captures"], 0);
    EXPECT_NE(run.err.find("cancelled: its"), std::string::npos) << run.err;
}

}  // namespace
