// SPDX-License-Identifier: MIT
// `selftest`: every family passes on the simulator, a missing loopback is a
// skip, a channel that never converts fails; the card is put back as it was.
#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Runs the selftest command on simulated card 0 and looks at single checks in its report as well
// as at the exit status. One test brings the card into an unusual state and compares the card's
// settings before and after the run. The other two take away the loopback or hold back
// conversions, to tell a skip, which keeps status 0, from a failure, which gives 1.
class Selftest : public dqtool::ToolTest {
protected:
    void SetUp() override { power_up({0}, true); }
};

// Finds a check by its exact name and gives null if there is none. The pointer leads into report,
// so report must outlive it and can't be a temporary.
const nlohmann::json *row_of(const nlohmann::json &report, const std::string &check) {
    for (const nlohmann::json &row : report["checks"])
        if (row["check"] == check) return &row;
    return nullptr;
}

// The interrupt status entries are dropped so that the comparison rests on the settings and not on
// which interrupts have occurred.
nlohmann::json info_without_irq_status() {
    nlohmann::json info = run_tool({"info", "--json"}).json();
    info["irq"].erase("status");
    info["irq"].erase("status_sources");
    return info;
}

TEST_F(Selftest, PassesAndPutsTheCardBack) {
    // The settings made here differ from a freshly reset card, so a selftest that merely reset the
    // card would not pass the comparison at the end.
    ASSERT_EQ(run_tool({"ttl", "dir", "1", "output"}).status, 0);
    ASSERT_EQ(run_tool({"ttl", "set", "1", "0x5a"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "pwm", "1", "--frequency", "2000", "--duty", "10"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "set", "0", "gate-polarity", "1"}).status, 0);
    ASSERT_EQ(run_tool({"ad", "range", "20", "off"}).status, 0);
    ASSERT_EQ(dq76180b_sim_poke(0, DQ76180B_SIM_BASE_WINDOW, 1, 38, 0x81), 0);
    const nlohmann::json before = info_without_irq_status();

    const dqtool::ToolRun run = run_tool({"selftest", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json report = run.json();
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["counts"]["fail"], 0);
    ASSERT_NE(row_of(report, "ttl line 1.5 -> 0.5"), nullptr);
    EXPECT_EQ((*row_of(report, "ttl line 1.5 -> 0.5"))["result"], "pass");
    // A channel that was switched off beforehand is skipped and doesn't fail the run.
    EXPECT_EQ((*row_of(report, "ad ch20"))["result"], "skip");
    EXPECT_EQ((*row_of(report, "tc1 timer"))["result"], "pass");
    EXPECT_EQ((*row_of(report, "interrupt"))["result"], "pass");
    EXPECT_EQ(info_without_irq_status(), before);
}

TEST_F(Selftest, SaysWhenNoLoopbackIsWired) {
    ASSERT_EQ(dq76180b_sim_set_ttl_loopback(0, 0), 0);
    const dqtool::ToolRun run = run_tool({"selftest"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("ttl loopback         skip   no loopback cable"), std::string::npos) << run.out;
    // The text starts at the space, which leaves the number of passed checks open.
    EXPECT_NE(run.out.find(" passed, 0 failed, 1 skipped\n"), std::string::npos) << run.out;
}

TEST_F(Selftest, FailsAChannelThatNeverConverts) {
    ASSERT_EQ(dq76180b_sim_hold_data_ready(0, 1, 1), 0);
    const dqtool::ToolRun run = run_tool({"selftest", "--json"});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json report = run.json();
    EXPECT_EQ(report["passed"], false);
    // A whole group of eight channels is held back. Channel 9 belongs to it, channel 16 doesn't
    // and still passes.
    EXPECT_EQ(report["counts"]["fail"], 8);
    EXPECT_NE((*row_of(report, "ad ch9"))["detail"].get<std::string>().find("ERR_AD_TIMEOUT (-305)"),
              std::string::npos);
    EXPECT_EQ((*row_of(report, "ad ch16"))["result"], "pass");
}

}  // namespace
