// SPDX-License-Identifier: MIT
// `ad stream`: N rows at known DC levels in both formats, parsed back; the
// card's sampling is stopped at the end, also when a signal ends the stream.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Runs `ad stream` against simulated card 0 and compares what it writes with the DC levels the
// fixture put on channels 0 and 3. Streams bounded by a count or a duration run on the test's own
// thread. Those ended by a signal run on a second thread: the test polls until sampling is seen,
// signals its own process, and joins before it reads the result. sampling_mode asks the simulator,
// not the tool, and gives -1 once sampling has stopped.
constexpr double kLsbPlusMinus10 = 20.0 / 65536;

class AdStream : public dqtool::ToolTest {
protected:
    // The card has to be powered before levels and ranges are set. The range is set by a run of
    // the tool itself and stays in force for the runs that follow, so channel 3 is read in 0..5V
    // while channel 0 stays at +-10V.
    void SetUp() override {
        power_up({0}, true);
        ASSERT_EQ(dq76180b_sim_set_dc(0, 0, 2.5), 0);
        ASSERT_EQ(dq76180b_sim_set_dc(0, 3, 1.25), 0);
        ASSERT_EQ(run_tool({"ad", "range", "3", "0..5V"}).status, 0);
    }
    // EXPECT_EQ, since the ASSERT forms cannot be used in a function that returns a value.
    static int sampling_mode() {
        int mode = 0;
        EXPECT_EQ(dq76180b_sim_sampling_mode(0, &mode), 0);
        return mode;
    }
};

// A separator at the very end adds no empty part, so a text ending in a newline has its last row
// as the last element.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

TEST_F(AdStream, CsvHasTheHeaderAndOneRowPerSample) {
    const dqtool::ToolRun run =
        run_tool({"ad", "stream", "--mode", "1", "--channels", "0,3", "--samples", "5", "--interval", "20ms"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.lines();
    // Seven '#' lines and the column names come before the 5 rows.
    ASSERT_EQ(lines.size(), 8u + 5u) << run.out;
    EXPECT_EQ(lines[0], "# dq76180b ad stream");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(# start: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
        << lines[1];
    EXPECT_EQ(lines[2], "# card: 0");
    EXPECT_EQ(lines[3], "# mode: 1");
    EXPECT_EQ(lines[4], "# interval_s: 0.02");
    EXPECT_EQ(lines[5], "# ranges: ch0=+-10V ch3=0..5V");
    EXPECT_EQ(lines[6], "# calibration: none (no table)");
    EXPECT_EQ(lines[7], "monotonic_s,ch0,ch3");
    // Starting from 0, the first time must be positive and each later one strictly greater than
    // the one before.
    double previous = 0;
    for (size_t row = 8; row < lines.size(); ++row) {
        const std::vector<std::string> cells = split(lines[row], ',');
        ASSERT_EQ(cells.size(), 3u) << lines[row];
        EXPECT_TRUE(std::regex_match(cells[0], std::regex(R"(\d+\.\d{6})"))) << cells[0];
        const double monotonic = std::stod(cells[0]);
        EXPECT_GT(monotonic, previous) << lines[row];
        previous = monotonic;
        // One step of the 16-bit converter is allowed: 20 V / 65536, about 0.31 mV here, and 5 V /
        // 65536, about 0.08 mV, for channel 3.
        EXPECT_NEAR(std::stod(cells[1]), 2.5, kLsbPlusMinus10) << lines[row];
        EXPECT_NEAR(std::stod(cells[2]), 1.25, 5.0 / 65536) << lines[row];
    }
    EXPECT_EQ(sampling_mode(), -1) << "sampling left running";
}

TEST_F(AdStream, JsonLinesCarryHeaderSamplesAndEnd) {
    const dqtool::ToolRun run = run_tool(
        {"ad", "stream", "--mode", "0", "--channels", "3", "--samples", "4", "--interval", "5ms", "--raw", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["type"], "header");
    EXPECT_EQ(lines[0]["mode"], 0);
    EXPECT_EQ(lines[0]["columns"], nlohmann::json({"ch3_raw"}));
    EXPECT_EQ(lines[0]["channels"][0]["range"], "0..5V");
    // The header's start time is that of the first sample, not of the moment the command began.
    EXPECT_EQ(lines[0]["start"]["monotonic"], lines[1]["monotonic"]);
    for (int sample = 0; sample < 4; ++sample) {
        const nlohmann::json &row = lines[1 + sample];
        EXPECT_EQ(row["type"], "sample");
        EXPECT_EQ(row["sample"], sample);
        // 1.25 V is a quarter of the 5 V range, so the raw value is 16384, give or take one count.
        EXPECT_NEAR(row["ch3_raw"].get<double>(), 1.25 / 5 * 65536, 1.0);
        // 1.5e9 seconds after the Unix epoch falls in 2017, so a time counted from boot would not
        // pass for wall-clock time.
        EXPECT_GT(row["realtime"].get<double>(), 1.5e9);
    }
    EXPECT_EQ(lines[5]["type"], "end");
    EXPECT_EQ(lines[5]["samples"], 4);
    EXPECT_EQ(lines[5]["reason"], "count");
}

TEST_F(AdStream, SingleConversionsNeedNoSampling) {
    const dqtool::ToolRun run = run_tool(
        {"ad", "stream", "--mode", "single", "--channels", "0", "--duration", "50ms", "--interval", "10ms", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = run.json_lines();
    ASSERT_GE(lines.size(), 3u) << run.out;
    const nlohmann::json &end = lines.back();
    // Five slots fit in the duration; a busy machine misses some (counted
    // as skipped), never adds any.
    const unsigned samples = end["samples"].get<unsigned>();
    EXPECT_GE(samples, 1u) << run.out;
    EXPECT_LE(samples, 5u) << run.out;
    // The sample count varies with the load, so the number of lines is checked against the count
    // the end line reports, plus header and end.
    ASSERT_EQ(lines.size(), 2u + samples) << run.out;
    EXPECT_EQ(lines[0]["mode"], "single");
    for (unsigned sample = 0; sample < samples; ++sample) {
        // Sample numbers run on without gaps even when slots were skipped.
        EXPECT_EQ(lines[1 + sample]["sample"], sample);
        EXPECT_NEAR(lines[1 + sample]["ch0"].get<double>(), 2.5, kLsbPlusMinus10);
    }
    EXPECT_EQ(end["reason"], "duration");
}

TEST_F(AdStream, SigintStopsSamplingAndEndsTheFileWithItsLastRow) {
    char path[] = "/tmp/dq76180b-stream-XXXXXX";
    // mkstemp creates the file under a unique name. Its descriptor is closed at once because the
    // tool opens the path itself.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    dqtool::ToolRun run;
    // Atomic because the test thread polls it while the tool runs; `run` is not, so it may be read
    // only after the join.
    std::atomic<bool> ended{false};
    std::thread tool([&] {
        run = run_tool({"ad", "stream", "--mode", "0", "--interval", "2ms", "-o", path});
        ended = true;
    });
    // Wait until rows reach the file (it is flushed at least every 100 ms).
    const auto rows_in_file = [&] {
        // Opened afresh on each call, so that every poll counts from the top what has been flushed
        // by then.
        std::ifstream in(path);
        std::string line;
        int rows = 0;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') ++rows;
        return rows;
    };
    int tries = 0;
    for (; tries < 2000 && rows_in_file() < 4; ++tries) usleep(10000);
    // EXPECT, not ASSERT: returning here would destroy a joinable thread and end the whole test
    // program.
    EXPECT_LT(tries, 2000) << "fewer than 4 rows reached the file in 20 s";
    EXPECT_EQ(sampling_mode(), 0);
    // The tool runs inside this process, so the signal goes to the process itself. It is sent only
    // after rows were awaited, when the stream should be up to take it.
    kill(getpid(), SIGINT);
    for (tries = 0; tries < 2000 && !ended.load(); ++tries) usleep(10000);
    if (!ended.load()) {
        ADD_FAILURE() << "the stream did not stop within 20 s of SIGINT";
        kill(getpid(), SIGTERM);  // the other stop signal, so that the test ends
    }
    tool.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sampling_mode(), -1);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the assertions, so that a failing one leaves no file behind.
    std::remove(path);
    ASSERT_FALSE(text.empty());
    // The closing newline shows that the last row was written whole, not cut off by the signal.
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = split(text, '\n');
    EXPECT_EQ(split(lines.back(), ',').size(), 25u) << lines.back();  // monotonic and 24 channels
}

}  // namespace

namespace {

// The parameter is the signal number; levels, ranges and sampling_mode come from AdStream.
class AdStreamSignal : public AdStream, public ::testing::WithParamInterface<int> {};

TEST_P(AdStreamSignal, StopsSampling) {
    dqtool::ToolRun run;
    std::thread tool(
        [&] { run = run_tool({"ad", "stream", "--mode", "3", "--channels", "0", "--interval", "5ms", "--json"}); });
    // Waits up to about 10 s for mode 3 to show, so that the signal meets a stream that is already
    // sampling.
    for (int tries = 0; tries < 2000 && sampling_mode() != 3; ++tries) usleep(5000);
    EXPECT_EQ(sampling_mode(), 3);
    kill(getpid(), GetParam());
    tool.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json_lines().back()["reason"], "signal") << run.out;
    EXPECT_EQ(sampling_mode(), -1) << "sampling left running";
}

// Makes one test for each signal in stop_signals, with signal_name supplying the test's name.
INSTANTIATE_TEST_SUITE_P(Signals, AdStreamSignal, ::testing::ValuesIn(dqtool::stop_signals()), dqtool::signal_name);

}  // namespace

namespace {

// The driver reports 0 until its first block is complete: no row may show
// that 0 as a reading, in a short mode or the longest.
TEST_F(AdStream, EveryRowIsAReadingFromTheFirst) {
    for (const char *mode : {"0", "3", "10"}) {
        const dqtool::ToolRun run = run_tool(
            {"ad", "stream", "--mode", mode, "--channels", "0", "--interval", "10ms", "--samples", "10", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<nlohmann::json> lines = run.json_lines();
        ASSERT_EQ(lines.size(), 12u) << run.out;
        // Skips the header and the end line. A leading 0 would be 2.5 V off, far beyond the
        // tolerance of one step.
        for (size_t row = 1; row + 1 < lines.size(); ++row)
            EXPECT_NEAR(lines[row]["ch0"].get<double>(), 2.5, kLsbPlusMinus10) << "mode " << mode << ": " << lines[row];
    }
}

}  // namespace

namespace {

// A progress line on a terminal, but none where the rows go to that same
// terminal: they would run together.
TEST_F(AdStream, ProgressLineOnlyWhereNoRowsAreWritten) {
    const std::vector<std::string> args{"ad", "stream", "--mode", "0", "--channels", "0", "--interval", "1ms",
                                        "--samples", "3"};
    // The two flags make the error output and the row output a terminal, in that order: here only
    // the error output is one.
    const dqtool::ToolRun apart = run_tool(args, true, false);
    ASSERT_EQ(apart.status, 0) << apart.err;
    EXPECT_NE(apart.err.find(" samples, "), std::string::npos) << apart.err;
    const dqtool::ToolRun together = run_tool(args, true, true);
    ASSERT_EQ(together.status, 0) << together.err;
    EXPECT_EQ(together.err, "");
    // Leaving out the progress line must not change the number of lines written.
    EXPECT_EQ(together.lines().size(), apart.lines().size());
}

}  // namespace

namespace {

// A time is the double nearest its decimal, which the header writes back
// as given: 10us is 1e-05, not 10 x 1e-6.
TEST_F(AdStream, IntervalsAreTheirShortestDecimal) {
    // 1.1h shows the rounding: 1.1 * 3600 in doubles gives 3960.0000000000005, while the header
    // must read 3960.0.
    const struct {
        const char *given, *written;
    } cases[] = {{"10us", "1e-05"}, {"1.9us", "1.9e-06"}, {"0.9ms", "0.0009"}, {"70ms", "0.07"}, {"1.1h", "3960.0"}};
    for (const auto &c : cases) {
        // One sample is enough to get the header, and no run has to wait out an interval, which
        // would be over an hour in the last case.
        const dqtool::ToolRun run =
            run_tool({"ad", "stream", "--mode", "single", "--channels", "0", "--interval", c.given, "--samples", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.lines().at(4), std::string("# interval_s: ") + c.written) << c.given;
    }
}

}  // namespace
