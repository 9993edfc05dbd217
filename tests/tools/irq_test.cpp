// SPDX-License-Identifier: MIT
// `irq watch`: exactly the interrupts the simulator fired are printed, with
// their sources named, from a TTL line, a timer and two cards; the end,
// by count or by signal, leaves the interrupts disabled.
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "tool_test_support.h"

using dqtool::run_tool;

namespace {

// Runs `irq watch` in a thread while the test fires interrupts in the simulator, then checks the
// records the tool printed. A Watch starts the tool; the test polls with eventually until
// signalled shows the interrupts enabled, fires, and polls acknowledged where it must know that an
// event was taken. Firing before that first wait could lose the event. The run ends by its count,
// its timeout or a signal sent to this very process, and its output may be read only once finish
// has joined the thread.
bool eventually(const std::function<bool()> &condition) {
    // 5000 sleeps of 2 ms make at least 10 s, well inside the 30 s a Watch is given. The condition
    // is tried once more after the last sleep.
    for (int tries = 0; tries < 5000; ++tries) {
        if (condition()) return true;
        usleep(2000);
    }
    return condition();
}

// A failed query also gives false, so a check that interrupts are off means something only after
// an earlier wait has seen them on.
bool signalled(uint32_t card) {
    int on = 0;
    return dq76180b_sim_interrupts_signalled(card, &on) == 0 && on == 1;
}

// EXPECT is used because ASSERT does not compile in a function that returns a value. The counts
// start zeroed, so a failed query does not return garbage.
uint64_t acknowledged(uint32_t card) {
    dq76180b_sim_interrupt_counts counts{};
    EXPECT_EQ(dq76180b_sim_get_interrupt_counts(card, &counts), 0);
    return counts.acknowledged;
}

// The watch in a thread of its own, as the command runs it. It ends by
// itself after a bound, also when the events it waits for never come or a
// test stops early: the run then says "timeout".
class Watch {
public:
    // The thread takes a copy of the arguments, as the parameter is gone once the constructor
    // returns. It also keeps `this`, so the object must stay where it was built.
    explicit Watch(std::vector<std::string> args) {
        args.insert(args.end(), {"--timeout", "30s"});
        thread_ = std::thread([this, args] { run_ = run_tool(args); });
    }
    // The thread is still joinable here when an ASSERT left the test early. Destroying it in that
    // state would terminate the process, so this waits for the run to end, at worst until its
    // timeout.
    ~Watch() {
        if (thread_.joinable()) thread_.join();
    }
    // To be called once, since joining a second time throws. The returned reference lasts as long
    // as the Watch.
    const dqtool::ToolRun &finish() {
        thread_.join();
        return run_;
    }
    // Ends it with Ctrl-C once `card` has acknowledged `events`.
    const dqtool::ToolRun &interrupt_after(uint32_t card, uint64_t events) {
        // EXPECT, so that after a failed wait the signal is still sent and the watch need not run
        // into its timeout.
        EXPECT_TRUE(eventually([&] { return acknowledged(card) >= events; }));
        // The tool shares this process, so the signal goes to the test program itself and would
        // end it if the tool were not yet handling SIGINT. The tests therefore wait for signalled
        // first.
        kill(getpid(), SIGINT);
        return finish();
    }

private:
    // Written by the thread, so it must not be read before the join.
    dqtool::ToolRun run_;
    std::thread thread_;
};

std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json> &records, const std::string &type) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json &record : records)
        if (record["type"] == type) found.push_back(record);
    return found;
}

class IrqWatch : public dqtool::ToolTest {};

TEST_F(IrqWatch, PrintsEveryInterruptOfATtlLine) {
    // Fired back to back, so that some share the latch of the one before.
    constexpr int kFired = 25;
    Watch watch({"irq", "watch", "--sources", "ttl0.3,tc0", "--polarity", "rising", "--json"});
    ASSERT_TRUE(eventually([] { return signalled(0); }));
    for (int i = 0; i < kFired; ++i) ASSERT_EQ(dq76180b_sim_fire_interrupt(0, 3), 0);
    const dqtool::ToolRun &run = watch.interrupt_after(0, kFired);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> records = run.json_lines();
    const std::vector<nlohmann::json> events = of_type(records, "event");
    ASSERT_EQ(events.size(), static_cast<size_t>(kFired));
    for (int i = 0; i < kFired; ++i) {
        EXPECT_EQ(events[i]["event"], i + 1);
        EXPECT_EQ(events[i]["card"], 0);
        // tc0 is watched as well but not fired, so it must not be named.
        EXPECT_EQ(events[i]["sources"], nlohmann::json({"ttl0.3"}));
    }
    EXPECT_EQ(records.front()["polarity"], "rising");
    const nlohmann::json &summary = records.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["events"], kFired);
    EXPECT_EQ(summary["reason"], "signal");
    EXPECT_FALSE(signalled(0)) << "interrupts left enabled";
}

TEST_F(IrqWatch, NamesEachSourceOfATimerAndALine) {
    // The preset is 2^32 - 1000, which leaves 1000 counts to the end. With reload the counter goes
    // back there, so the second advance of the same length gives a second event.
    ASSERT_EQ(run_tool({"tc", "timer", "0", "--preset", "4294966296", "--retrigger", "reload"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "start", "0"}).status, 0);
    Watch watch({"irq", "watch", "--sources", "ttl0.3,tc0", "--count", "4", "--json"});
    ASSERT_TRUE(eventually([] { return signalled(0); }));
    // One event at a time, each waited for, so that each has its latch.
    ASSERT_EQ(dq76180b_sim_advance(1'000'000), 0);  // 1000 us: one end of the count
    ASSERT_TRUE(eventually([] { return acknowledged(0) >= 1; }));
    ASSERT_EQ(dq76180b_sim_fire_interrupt(0, 3), 0);
    ASSERT_TRUE(eventually([] { return acknowledged(0) >= 2; }));
    ASSERT_EQ(dq76180b_sim_advance(1'000'000), 0);
    ASSERT_TRUE(eventually([] { return acknowledged(0) >= 3; }));
    ASSERT_EQ(dq76180b_sim_fire_interrupt(0, 3), 0);
    // The fourth event reaches --count, so the watch ends without a signal.
    const dqtool::ToolRun &run = watch.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> events = of_type(run.json_lines(), "event");
    ASSERT_EQ(events.size(), 4u);
    const char *expected[] = {"tc0", "ttl0.3", "tc0", "ttl0.3"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(events[i]["sources"], nlohmann::json({expected[i]})) << i;
    EXPECT_EQ(run.json_lines().back()["reason"], "count");
    EXPECT_FALSE(signalled(0));
}

TEST_F(IrqWatch, WatchesSeveralCardsAtOnce) {
    power_up({0, 3});
    Watch watch({"irq", "watch", "-c", "0", "-c", "3", "--sources", "tc1", "--json"});
    ASSERT_TRUE(eventually([] { return signalled(0) && signalled(3); }));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dq76180b_sim_fire_interrupt(3, DQ76180B_SIM_SOURCE_TC1), 0);
    ASSERT_EQ(dq76180b_sim_fire_interrupt(0, DQ76180B_SIM_SOURCE_TC1), 0);
    // interrupt_after waits for card 0 alone. Without this wait the signal could come before card
    // 3's three events are all taken.
    ASSERT_TRUE(eventually([] { return acknowledged(3) >= 3; }));
    const dqtool::ToolRun &run = watch.interrupt_after(0, 1);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = run.json_lines().back();
    EXPECT_EQ(summary["events"], 4);
    EXPECT_EQ(summary["per_card"], nlohmann::json({{"0", 1}, {"3", 3}}));
    EXPECT_FALSE(signalled(0));
    EXPECT_FALSE(signalled(3));
}

TEST_F(IrqWatch, InitialStateComesBeforeTheEvents) {
    ASSERT_EQ(run_tool({"ttl", "dir", "1", "output"}).status, 0);
    ASSERT_EQ(run_tool({"ttl", "set", "1", "0x08"}).status, 0);
    ASSERT_EQ(run_tool({"tc", "set", "1", "count", "77"}).status, 0);
    Watch watch({"irq", "watch", "--sources", "ttl0.2,ttl0.3,tc1", "--initial-state", "--count", "1"});
    ASSERT_TRUE(eventually([] { return signalled(0); }));
    ASSERT_EQ(dq76180b_sim_fire_interrupt(0, 2), 0);
    const dqtool::ToolRun &run = watch.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.lines();
    // One line each for the initial state, the event and the summary.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_NE(lines[0].find("  card 0  initial  tc1=77  ttl0.2=0  ttl0.3=1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Z  card 0  ttl0.2"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("1 events in "), std::string::npos) << lines[2];
}

TEST_F(IrqWatch, TimesOutWithNoInterrupt) {
    const dqtool::ToolRun run = run_tool({"irq", "watch", "--sources", "ttl0", "--timeout", "20ms", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = run.json_lines().back();
    EXPECT_EQ(summary["events"], 0);
    EXPECT_EQ(summary["reason"], "timeout");
    // A port named without a line stands for all eight of its lines, hence 0xff.
    EXPECT_EQ(run.json_lines().front()["mask"], 0xff);
}

}  // namespace

namespace {

class IrqWatchSignal : public dqtool::ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(IrqWatchSignal, DisablesTheInterrupts) {
    Watch watch({"irq", "watch", "--sources", "ttl0,tc0", "--json"});
    ASSERT_TRUE(eventually([] { return signalled(0); }));
    // No interrupt is fired, so the signal has to end a watch that is still waiting for its first
    // event.
    kill(getpid(), GetParam());
    const dqtool::ToolRun &run = watch.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json_lines().back()["reason"], "signal") << run.out;
    EXPECT_FALSE(signalled(0)) << "interrupts left enabled";
}

INSTANTIATE_TEST_SUITE_P(Signals, IrqWatchSignal, ::testing::ValuesIn(dqtool::stop_signals()), dqtool::signal_name);

}  // namespace
