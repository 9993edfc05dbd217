// SPDX-License-Identifier: MIT
// The simulated timer/counter channels: counting on the clock and on port
// lines, the end of the count, the outputs on port 1 and large time steps.
#include <utility>
#include <vector>

#include "card_signals.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

// The simulated clock runs in nanoseconds, so this is one microsecond, and a timer in these tests
// counts one tick in it.
constexpr uint64_t us = 1000;

class TcModel : public CardTest {
protected:
    // Counts the signals the recorder received, not the model's own total from tc_events: several
    // ends within one advance raise the total by each but are signalled once.
    static unsigned signalled_events(unsigned channel) { return card_signals::events(channel); }
    // Rising and falling edges of one port 0 line as signalled.
    static std::pair<unsigned, unsigned> edges_of(unsigned line) {
        // Taking the changes empties the record, so a second call, even for another line, sees
        // only what came after this one.
        unsigned rising = 0, falling = 0;
        for (const auto &[before, after] : card_signals::take_changes()) {
            const bool was = before >> line & 1, is = after >> line & 1;
            rising += !was && is;
            falling += was && !is;
        }
        return {rising, falling};
    }
    // A timer counts up from the preset and ends on passing 0xffffffff, so it takes 2^32 - preset
    // ticks: 0xffffff9c gives 100. A failed ASSERT in these helpers leaves only the helper, and
    // the test body goes on.
    static void timer(unsigned char channel, unsigned preset, unsigned char retrigger, unsigned char to_mode = 0,
                      unsigned char ti_mode = 0, unsigned short pulse = 0) {
        TC_Setup setup{ti_mode, preset, to_mode, pulse, retrigger};
        ASSERT_EQ(DQ76180B_timer_set(0, channel, &setup), 0);
    }
    // Retrigger is fixed at 1, so the end of the count goes back to the preset instead of resting
    // at zero.
    static void counter(unsigned char channel, unsigned preset, unsigned char ti_mode = 0) {
        TC_Setup setup{ti_mode, preset, 0, 0, 1};
        ASSERT_EQ(DQ76180B_counter_set(0, channel, &setup), 0);
    }
    static void start(unsigned char channel) { ASSERT_EQ(DQ76180B_TC_start(0, channel), 0); }
    // Sets all eight lines at once: a line left out of the levels goes low, so a gate that must
    // stay open has to be named again in each call.
    static void port0(uint8_t levels) { dqsim::set_ttl_inputs(0, 0, levels); }
    // Gives one rising and one falling edge and leaves every input of port 0 low, which would also
    // close a gate held high.
    static void pulse_line(unsigned line) {
        port0(static_cast<uint8_t>(1u << line));
        port0(0);
    }
};

}  // namespace

TEST_F(TcModel, TimerEndsItsCountPastTheTopAndReloadsThePreset) {
    // The preset is 256 ticks below the wrap: 255 of them reach 0xffffffff, and only the next one
    // ends the count.
    timer(0, 0xffffff00u, 1);
    start(0);
    dqsim::advance(255 * us);
    EXPECT_EQ(dqsim::tc_count(0, 0), 0xffffffffu);
    EXPECT_EQ(signalled_events(0), 0u);
    dqsim::advance(1 * us);
    EXPECT_EQ(dqsim::tc_count(0, 0), 0xffffff00u);
    EXPECT_EQ(signalled_events(0), 1u);
    // Three whole periods of 256 ticks and 5 more: the total of ends goes from 1 to 4 and the
    // count stands 5 above the preset.
    dqsim::advance(3 * 256 * us + 5 * us);
    EXPECT_EQ(dqsim::tc_count(0, 0), 0xffffff05u);
    EXPECT_EQ(dqsim::tc_events(0, 0), 4u);
    EXPECT_EQ(signalled_events(0), 2u) << "ends within one step are signalled once, as a latch keeps them";
    EXPECT_EQ(signalled_events(1), 0u);
}

TEST_F(TcModel, OneCycleTimerHoldsZeroUntilLoadedAgain) {
    timer(1, 0xfffffff0u, 0);
    start(1);
    // The count ends after 16 ticks. With a reload, 1000 ticks would give 62 ends, so a single one
    // shows that the channel stopped counting.
    dqsim::advance(1000 * us);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0u);
    EXPECT_EQ(dqsim::tc_events(0, 1), 1u);
    // Loads a new count through code 6. The channel counts on from it with no further start, and
    // its second tick is the second end.
    ASSERT_EQ(DQ76180B_TC_set(0, 1, 6, 0xfffffffe), 0);
    dqsim::advance(1 * us);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xffffffffu);
    dqsim::advance(1 * us);
    EXPECT_EQ(dqsim::tc_events(0, 1), 2u);
}

TEST_F(TcModel, LargeAndTinyTimeStepsAreComputedNotStepped) {
    timer(0, 0, 1);
    start(0);
    // This is 10^12 ticks. With preset 0 a period is 2^32 ticks, so the count ends 232 times and
    // stands at 3567587328.
    dqsim::advance(1000000000000000ull);  // about eleven days
    const uint64_t ticks = 1000000000000ull;
    EXPECT_EQ(dqsim::tc_count(0, 0), static_cast<uint32_t>(ticks % (uint64_t{1} << 32)));
    EXPECT_EQ(dqsim::tc_events(0, 0), ticks >> 32);

    timer(1, 0, 1);
    start(1);
    // No single step reaches a whole tick. Dropping the remainder each time would leave the count
    // at 0, while 1000 x 999 ns make 999 ticks.
    for (int i = 0; i < 1000; ++i) dqsim::advance(999);
    EXPECT_EQ(dqsim::tc_count(0, 1), 999u) << "parts of a microsecond add up";
}

TEST_F(TcModel, CounterCountsEdgesOfItsInputLine) {
    const unsigned input = dqsim::tc_input_line(1);
    // Two edges before the end: the first counted pulse gives 0xffffffff, the second reloads.
    counter(1, 0xfffffffeu);
    pulse_line(input);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xfffffffeu) << "a stopped counter does not count";
    start(1);
    pulse_line(input);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xffffffffu);
    pulse_line(dqsim::tc_input_line(0));
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xffffffffu) << "the other channel's line";
    pulse_line(input);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xfffffffeu) << "the end reloads the preset";
    EXPECT_EQ(signalled_events(1), 1u);

    ASSERT_EQ(DQ76180B_TC_input_polarity_set(0, 1, 1, 1), 0);  // falling edges
    // The rising edge must now leave the count alone; the falling edge below moves it.
    port0(static_cast<uint8_t>(1u << input));
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xfffffffeu);
    port0(0);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xffffffffu);

    ASSERT_EQ(DQ76180B_TC_set(0, 1, 1, 3), 0);  // the demo's SW DEC: counts down
    // A pulse has one edge of each direction, so it counts exactly once whichever edge is
    // selected: 0xffffffff goes down to 0xfffffffe.
    pulse_line(input);
    EXPECT_EQ(dqsim::tc_count(0, 1), 0xfffffffeu);
}

TEST_F(TcModel, GateLineControlsGatedCountersAndTimers) {
    const uint8_t input = 1u << dqsim::tc_input_line(0), gate = 1u << dqsim::tc_gate_line(0);
    counter(0, 0, 1);
    start(0);
    port0(input);
    port0(0);
    EXPECT_EQ(dqsim::tc_count(0, 0), 0u) << "gate closed";
    // The gate opens in a step of its own, so that the input edge that follows finds it already
    // open.
    port0(gate);
    port0(gate | input);
    EXPECT_EQ(dqsim::tc_count(0, 0), 1u);

    port0(0);
    timer(1, 0, 1, 0, 1);
    start(1);
    const uint8_t gate1 = 1u << dqsim::tc_gate_line(1);
    dqsim::advance(10 * us);
    port0(gate1);
    dqsim::advance(5 * us);
    port0(0);
    dqsim::advance(10 * us);
    EXPECT_EQ(dqsim::tc_count(0, 1), 5u) << "a gated timer counts while its gate is high";
    // The gate line is still low, which now means open, so the next 10 us add to the 5 ticks
    // already counted.
    ASSERT_EQ(DQ76180B_TC_input_polarity_set(0, 1, 0, 1), 0);  // gate active low
    dqsim::advance(10 * us);
    EXPECT_EQ(dqsim::tc_count(0, 1), 15u);
}

TEST_F(TcModel, EdgeStartTimerWaitsForItsStartEdge) {
    const uint8_t gate = 1u << dqsim::tc_gate_line(0);
    timer(0, 0, 1, 0, 2);
    start(0);
    dqsim::advance(10 * us);
    EXPECT_EQ(dqsim::tc_count(0, 0), 0u);
    // The 10 us before this edge count nothing. The 3 us with the line high and the 4 us after it
    // fell both count, which makes 7.
    port0(gate);
    dqsim::advance(3 * us);
    port0(0);
    dqsim::advance(4 * us);
    EXPECT_EQ(dqsim::tc_count(0, 0), 7u) << "once started it runs on";
}

TEST_F(TcModel, QuadratureCountsThePhaseOfItsTwoLines) {
    // The channel's input line carries phase A and its gate line phase B.
    const uint8_t a = 1u << dqsim::tc_input_line(0), b = 1u << dqsim::tc_gate_line(0);
    const uint8_t forward[] = {a, uint8_t(a | b), b, 0};  // A leads B
    struct Case {
        unsigned char code;
        uint32_t per_cycle;
    };
    // The codes give one, two or four counts per full cycle. For code 2, three cycles forward
    // reach 112 and one back returns to 108.
    for (const Case &c : {Case{0, 1}, Case{1, 2}, Case{2, 4}}) {
        ASSERT_EQ(DQ76180B_quadrature_set(0, 0, c.code), 0);
        ASSERT_EQ(DQ76180B_TC_set(0, 0, 6, 100), 0);
        start(0);
        for (int cycle = 0; cycle < 3; ++cycle)
            for (uint8_t levels : forward) port0(levels);
        EXPECT_EQ(dqsim::tc_count(0, 0), 100 + 3 * c.per_cycle) << "code " << int(c.code);
        // The last forward cycle ended with both lines low, so going back visits B, A and B, A,
        // then none. Each step changes one line, as a valid phase step must.
        for (int i = 3; i >= 0; --i) port0(i == 0 ? 0 : forward[i - 1]);  // one cycle back
        EXPECT_EQ(dqsim::tc_count(0, 0), 100 + 2 * c.per_cycle) << "code " << int(c.code);
        ASSERT_EQ(DQ76180B_TC_stop(0, 0), 0);
    }
    // The last pass left code 2 set and the count at 108, and stopping and starting keep it, so a
    // jump of both lines must leave 108.
    start(0);
    port0(a | b);  // both phases at once: no valid step
    port0(0);
    EXPECT_EQ(dqsim::tc_count(0, 0), 108u);
}

TEST_F(TcModel, PwmPeriodsEndTheCountAndLargeStepsKeepBothEdges) {
    // 10 us period, high for 4 us.
    const PWM_Setup setup{0, 330, 132};
    ASSERT_EQ(DQ76180B_PWM_set(0, 1, &setup), 0);
    start(1);
    const unsigned line = dqsim::tc_output_line(1);
    EXPECT_EQ(dqsim::ttl_lines(0, 1) >> line & 1, 1);
    // Two periods and 5 us: 5 x 33 ticks are 165, past the duty of 132, so the output is low here.
    dqsim::advance(25 * us);
    EXPECT_EQ(dqsim::tc_count(0, 1), 165u) << "ticks into the period";
    EXPECT_EQ(dqsim::tc_events(0, 1), 2u);
    // Port 0 sees the output through the cable. The single step crosses falling edges at 4, 14 and
    // 24 us; comparing only the levels before and after it would show one.
    const auto [rising, falling] = edges_of(line);
    EXPECT_GE(rising, 2u) << "through the loopback, no edge lost";
    EXPECT_GE(falling, 2u);
    EXPECT_EQ(dqsim::ttl_lines(0, 0) >> line & 1, 0) << "5 us into a period";
    ASSERT_EQ(DQ76180B_TC_output_polarity_set(0, 1, 1), 0);
    EXPECT_EQ(dqsim::ttl_lines(0, 0) >> line & 1, 1) << "inverted";
    ASSERT_EQ(DQ76180B_TC_output_polarity_set(0, 1, 0), 0);
    dqsim::advance(7 * us);
    EXPECT_EQ(dqsim::ttl_lines(0, 1) >> line & 1, 1) << "2 us into a period";
    ASSERT_EQ(DQ76180B_TC_stop(0, 1), 0);
    EXPECT_EQ(dqsim::ttl_lines(0, 1) >> line & 1, 0) << "a stopped output rests inactive";
}

TEST_F(TcModel, TimerOutputsDriveTheirPortOneLine) {
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    const unsigned line = dqsim::tc_output_line(0);
    auto level = [&] { return dqsim::ttl_lines(0, 1) >> line & 1; };
    timer(0, 0xffffff9cu, 1, 4);  // toggle every 100 us
    start(0);
    EXPECT_EQ(level(), 0);
    dqsim::advance(100 * us);
    EXPECT_EQ(level(), 1);
    dqsim::advance(100 * us);
    EXPECT_EQ(level(), 0);
    dqsim::advance(100 * us);
    EXPECT_EQ(level(), 1);

    timer(0, 0xffffff9cu, 1, 1, 0, 10);  // 10 us pulses
    start(0);
    // The pulse begins with the end of the count at 100 us and lasts until 110, so it is high at
    // 105 and low at 111.
    dqsim::advance(105 * us);
    EXPECT_EQ(level(), 1);
    dqsim::advance(6 * us);
    EXPECT_EQ(level(), 0);

    timer(0, 0xffffff9cu, 1, 0);  // no output: the latch again
    ASSERT_EQ(DQ76180B_TTL_IO_point_set(0, 1, static_cast<unsigned char>(line), 1), 0);
    EXPECT_EQ(level(), 1);
}

TEST_F(TcModel, ReadingTheHighHalfKeepsTheLowHalfOfThatMoment) {
    // One tick before a carry into the high half. After 2 us the live count is 0x00010001, and
    // joining its low half to the high half read earlier would give 1 instead of 65535.
    timer(0, 0xffff, 1);
    start(0);
    unsigned short high = 9, low = 9;
    ASSERT_EQ(DQ76180B_ReadWord(0, 0, 16, &high), 0);
    dqsim::advance(2 * us);
    ASSERT_EQ(DQ76180B_ReadWord(0, 0, 14, &low), 0);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, 0xffff);
    // The first low read used up the kept half, so this one reads the running count.
    ASSERT_EQ(DQ76180B_ReadWord(0, 0, 14, &low), 0);
    EXPECT_EQ(low, 0x0001) << "without a high read first, the live low half";
}

TEST_F(TcModel, InterruptRegistersInTheBlocksAreNotTheChannels) {
    dqsim::poke(0, Window::Base, 2, 22, 0x0300);
    dqsim::poke(0, Window::Base, 2, 54, 0x0001);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 22), 0x0300);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 54), 0x0001);
    // Byte and word accesses at offset 36 reach separate registers, so the byte written here must
    // not appear in the word.
    ASSERT_EQ(DQ76180B_WriteByte(0, 1, 36, 0x5a), 0);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 36), 0x5a);
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 36), 0) << "channel 1's input control is apart";
}
