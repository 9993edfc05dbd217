// SPDX-License-Identifier: MIT
// Running the dq76180b command in the test's own process (with the
// simulator linked in) and as a real process on the preloaded simulator.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dq76180b_sim.h"

namespace dqtool {

struct ToolRun {
    int status = -1;
    std::string out, err;
    nlohmann::json json() const;                     // stdout as one document
    std::vector<nlohmann::json> json_lines() const;  // stdout as JSON Lines
    std::vector<std::string> lines() const;          // stdout line by line
};

// Every signal that would end the process, a closed terminal's SIGHUP
// among them: each must end a stream or a watch with the card put back.
const std::vector<int> &stop_signals();
std::string signal_name(const ::testing::TestParamInfo<int> &info);

// Runs `dq76180b args...` through run_tool, as if standard error (and
// with out_too standard output) were a terminal.
ToolRun run_tool(const std::vector<std::string> &args, bool err_terminal = false, bool out_too = false);

// Simulated cards (numbers at indexes 0, 1, ...) on the manual clock.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { power_up({0}); }
    static void power_up(const std::vector<uint32_t> &numbers, bool real_time_clock = false);
};

// The real binary as a child process with the simulator preloaded.
class ToolProcess {
public:
    // `settings` goes into DQ76180B_SIM; standard output goes to a pipe, or
    // to `output_path` when one is given.
    ToolProcess(const std::vector<std::string> &args, const std::string &settings,
                const std::string &output_path = "");
    ~ToolProcess();
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    // Reads stdout until it holds `count` complete lines (false on timeout
    // or when the process ended first).
    bool wait_for_lines(size_t count, double timeout_s = 20);
    void signal(int number);
    // Closes the reading end of standard output, as `| head` does.
    void close_output();
    // Waits for the end and collects the rest of the output.
    ToolRun finish(double timeout_s = 20);

private:
    bool read_some(double timeout_s);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    ToolRun run_;
};

}  // namespace dqtool
