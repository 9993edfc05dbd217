// SPDX-License-Identifier: MIT
// The C++ control layer refuses what the card cannot do, loudly: a test that
// names a port, channel, group, source or register the card lacks is wrong,
// and ends with a message instead of reaching another unit by a modulo.
#include <cmath>
#include <functional>

#include "sim_analog.h"
#include "sim_core.h"
#include "sim_fixture.h"
#include "sim_irq.h"
#include "sim_tc.h"
#include "sim_ttl.h"

namespace {

class ControlRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        // Re-run the test binary for each death: the process has threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        dqsim::reset();
    }
};

TEST_F(ControlRefusals, UnitsOutOfRangeEndTheTestWithAMessage) {
    struct Case {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {[] { dqsim::set_ttl_inputs(0, 2, 0xff); }, "no TTL port 2 \\(0 to 1\\)"},
        {[] { dqsim::ttl_lines(0, 3); }, "no TTL port 3"},
        {[] { dqsim::set_signal(0, 24, dqsim::dc(1.0)); }, "no analog channel 24 \\(0 to 23\\)"},
        {[] { dqsim::signal_of(0, 100); }, "no analog channel 100"},
        {[] { dqsim::set_signal(0, 0, dqsim::dc(NAN)); }, "signal refused: a number is not finite"},
        {[] { dqsim::set_signal(0, 0, dqsim::Signal{dqsim::Waveform::Sine, 1, 0, -1, 0}); },
         "the frequency is negative"},
        {[] { dqsim::hold_data_ready(0, 3); }, "no analog channel group 3"},
        {[] { dqsim::tc_count(0, 2); }, "no timer/counter channel 2"},
        {[] { dqsim::tc_events(0, 2); }, "no timer/counter channel 2"},
        {[] { dqsim::fire_interrupt(0, dqsim::kSources); }, "no interrupt source 10"},
        {[] { dqsim::poke(0, dqsim::Window::Base, 2, 255, 0); }, "register offset 255 \\+ width 2 is past"},
        {[] { dqsim::peek(0, dqsim::Window::Tc, 1, 256); }, "register offset 256"},
        {[] { dqsim::peek(0, dqsim::Window::Base, 4, 0); }, "no register width 4"},
        {[] { dqsim::set_ttl_inputs(1, 0, 0); }, "no simulated card number 1"},
    };
    for (const Case &c : cases) EXPECT_DEATH(c.call(), c.message);
}

TEST_F(ControlRefusals, FullTablesAndImpossibleSetupsEndTheTest) {
    EXPECT_DEATH(
        {
            for (unsigned i = 0; i <= dqsim::kMaxFailureRules; ++i) dqsim::inject(dqsim::Failure{});
        },
        "more than 16 failure rules");
    EXPECT_DEATH(dqsim::reset(dqsim::cards({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
                 "impossible setup: 17 cards, at most 16");
    dqsim::Setup same_index = dqsim::cards({0, 1});
    same_index.cards[1].index = 0;
    EXPECT_DEATH(dqsim::reset(same_index), "impossible setup: cards 0 and 1 both answer at index 0");
    // The card's own models are registered at load; this fills the table
    // whatever their number, and one more is refused.
    struct Idle : dqsim::DeviceModel {};
    EXPECT_DEATH(
        {
            static Idle idle;
            for (unsigned i = 0; i <= dqsim::kMaxModels; ++i) dqsim::ModelRegistration{idle};
        },
        "more than 8 card models registered");
}

}  // namespace
