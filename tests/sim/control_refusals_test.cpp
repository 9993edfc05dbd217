// SPDX-License-Identifier: MIT
// The tests' controls refuse what the card cannot do, loudly: a test that
// names a port, channel, group, source or register the card lacks is wrong,
// and ends with a message naming the call instead of reaching another unit
// by a modulo. The simulator's control API refuses it, and says why in errno.
#include <cmath>
#include <functional>
#include <vector>

#include "card_fixture.h"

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
        {[] { dqsim::set_ttl_inputs(0, 2, 0xff); }, "set_ttl_inputs\\(0, 2, 255\\) refused: Invalid argument"},
        {[] { dqsim::ttl_lines(0, 3); }, "ttl_lines\\(0, 3\\) refused: Invalid argument"},
        {[] { dqsim::set_signal(0, 24, dqsim::dc(1.0)); }, "set_signal\\(0, 24, 0, 1, 0, 0\\) refused: Invalid argument"},
        {[] { dqsim::signal_of(0, 100); }, "signal_of\\(0, 100\\) refused: Invalid argument"},
        {[] { dqsim::set_signal(0, 0, dqsim::dc(NAN)); }, "set_signal\\(0, 0, 0, nan, 0, 0\\) refused: Invalid argument"},
        {[] { dqsim::set_signal(0, 0, dqsim::Signal{dqsim::Waveform::Sine, 1, 0, -1, 0}); },
         "set_signal\\(0, 0, 1, 0, -1, 0\\) refused: Invalid argument"},
        {[] { dqsim::hold_data_ready(0, 3); }, "hold_data_ready\\(0, 3\\) refused: Invalid argument"},
        {[] { dqsim::tc_count(0, 2); }, "tc_count\\(0, 2\\) refused: Invalid argument"},
        {[] { dqsim::tc_events(0, 2); }, "tc_events\\(0, 2\\) refused: Invalid argument"},
        {[] { dqsim::fire_interrupt(0, dqsim::kSources); }, "fire_interrupt\\(0, 10\\) refused: Invalid argument"},
        {[] { dqsim::poke(0, dqsim::Window::Base, 2, 255, 0); }, "poke\\(0, 2, 255\\) refused: Invalid argument"},
        {[] { dqsim::peek(0, dqsim::Window::Tc, 1, 256); }, "peek\\(0, 1, 256\\) refused: Invalid argument"},
        {[] { dqsim::peek(0, dqsim::Window::Base, 4, 0); }, "peek\\(0, 4, 0\\) refused: Invalid argument"},
        {[] { dqsim::set_ttl_inputs(1, 0, 0); }, "set_ttl_inputs\\(1, 0, 0\\) refused: No such device"},
    };
    for (const Case &c : cases) EXPECT_DEATH(c.call(), c.message);
}

// The other side of each limit above: the last unit, register and card.
TEST_F(ControlRefusals, TheLastOfEveryRangeIsServed) {
    std::vector<uint32_t> sixteen;
    for (uint32_t number = 0; number < 16; ++number) sixteen.push_back(number);
    dqsim::reset(dqsim::cards(sixteen));
    struct Case {
        dqsim::Window window;
        int width;
        uint16_t offset;
    };
    for (const Case &c : {Case{dqsim::Window::Base, 1, 255}, Case{dqsim::Window::Base, 2, 254},
                          Case{dqsim::Window::Tc, 1, 255}, Case{dqsim::Window::Tc, 2, 254}}) {
        dqsim::poke(15, c.window, c.width, c.offset, 0x5a);
        dqsim::peek(15, c.window, c.width, c.offset);
    }
    dqsim::set_signal(15, 23, dqsim::dc(1.0));
    EXPECT_EQ(dqsim::signal_of(15, 23).offset, 1.0);
    dqsim::set_ttl_inputs(15, 1, 0xff);
    dqsim::hold_data_ready(15, 2);
    EXPECT_EQ(dqsim::tc_count(15, 1), 0u);
    dqsim::fire_interrupt(15, dqsim::kSources - 1);
}

TEST_F(ControlRefusals, FullTablesAndImpossibleSetupsEndTheTest) {
    EXPECT_DEATH(
        {
            for (unsigned i = 0; i <= dqsim::kMaxFailureRules; ++i) dqsim::inject(dqsim::Failure{});
        },
        "inject\\(0, -1, 0, -1, 5\\) refused: No space left on device");
    EXPECT_DEATH(dqsim::reset(dqsim::cards({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
                 "reset\\(17, -1\\) refused: Invalid argument");
    dqsim::Setup same_index = dqsim::cards({0, 1});
    same_index.cards[1].index = 0;
    EXPECT_DEATH(dqsim::reset(same_index), "reset\\(2, -1\\) refused: Invalid argument");
}

}  // namespace
