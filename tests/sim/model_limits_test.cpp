// SPDX-License-Identifier: MIT
// The card models at their limits: zero values a test asks for, a count
// that ends once, the last tick of a PWM duty, several ends of count in one
// time step, port lines that are neither quadrature phase, direction codes
// with more bits than the direction, and outputs laid over the port latch.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

constexpr uint64_t us = 1000;

class ModelLimits : public CardTest {
protected:
    static void timer(unsigned char channel, unsigned preset, unsigned char retrigger, unsigned char to_mode = 0) {
        TC_Setup setup{0, preset, to_mode, 0, retrigger};
        ASSERT_EQ(DQ76180B_timer_set(0, channel, &setup), 0);
    }
    static void start(unsigned char channel) { ASSERT_EQ(DQ76180B_TC_start(0, channel), 0); }
    static unsigned port1_line(unsigned line) { return dqsim::ttl_lines(0, 1) >> line & 1; }
};

}  // namespace

TEST_F(ModelLimits, AReplyValueOfZeroIsHandedBack) {
    const int device = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(device, 0);
    dqsim::poke(0, Window::Base, 2, 240, 0x1234);
    dqsim::inject({cmd::kWordRead, 240, 0, 1, EIO, 0});
    dq76180b::CardRecord record{};
    record.card_number = 0;
    record.base_address = dqsim::default_base_address(0);
    record.reg_offset = 240;
    record.value.word = 0x5555;
    EXPECT_EQ(ioctl(device, cmd::kWordRead, &record), -1);
    EXPECT_EQ(record.value.word, 0) << "the reply value, not what the caller left there";
    close(device);
}

TEST_F(ModelLimits, AReportedCountOfZeroIsWhatTheDriverSays) {
    DQ76180B_close();
    dqsim::Setup setup;  // one card present
    setup.reported_count = 0;
    dqsim::reset(setup);
    EXPECT_EQ(DQ76180B_initial(), ERR_NO_CARD);
}

TEST_F(ModelLimits, AOneCycleCountEndsOnceAndCountsNoMore) {
    timer(0, 0xfffffff0u, 0);
    start(0);
    for (int step = 0; step < 3; ++step) {
        dqsim::advance(100 * us);
        EXPECT_EQ(dqsim::tc_count(0, 0), 0u) << step;
        EXPECT_EQ(dqsim::tc_events(0, 0), 1u) << step;
    }
    // A counter on its input line likewise.
    TC_Setup setup{0, 0xfffffffeu, 0, 0, 0};
    ASSERT_EQ(DQ76180B_counter_set(0, 1, &setup), 0);
    start(1);
    const auto input = static_cast<uint8_t>(1u << dqsim::tc_input_line(1));
    for (int edge = 0; edge < 5; ++edge) {
        dqsim::set_ttl_inputs(0, 0, input);
        dqsim::set_ttl_inputs(0, 0, 0);
    }
    EXPECT_EQ(dqsim::tc_count(0, 1), 0u);
    EXPECT_EQ(dqsim::tc_events(0, 1), 1u);
}

TEST_F(ModelLimits, PwmOutputIsHighForExactlyTheDutyTicks) {
    // 33 ticks of the 33 MHz clock take one microsecond: tick n of a period
    // begins at n x 30.3 ns. The output is high in ticks 0 to duty - 1.
    struct Case {
        unsigned short period, duty;
        uint64_t at_ns;
        unsigned level;
    };
    for (const Case &c : {Case{66, 33, 999, 1}, Case{66, 33, 1000, 0}, Case{66, 0, 0, 0}, Case{66, 0, 1000, 0},
                          Case{66, 1, 30, 1}, Case{66, 1, 31, 0}, Case{66, 65, 1969, 1}, Case{66, 65, 1999, 0},
                          Case{66, 65, 2000, 1}}) {
        dqsim::reset();
        ASSERT_EQ(DQ76180B_initial(), 0);
        const PWM_Setup setup{0, c.period, c.duty};
        ASSERT_EQ(DQ76180B_PWM_set(0, 0, &setup), 0);
        start(0);
        dqsim::advance(c.at_ns);
        EXPECT_EQ(port1_line(dqsim::tc_output_line(0)), c.level)
            << "duty " << c.duty << " of " << c.period << " at " << c.at_ns << " ns";
        DQ76180B_close();
    }
}

TEST_F(ModelLimits, AToggleOutputFlipsOncePerEndOfCount) {
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    const unsigned line = dqsim::tc_output_line(0);
    timer(0, 0xffffff9cu, 1, 4);  // an end every 100 us
    start(0);
    struct Step {
        uint64_t advance;
        unsigned level;
    };
    for (const Step &step : {Step{200 * us, 0}, Step{100 * us, 1}, Step{300 * us, 0}, Step{400 * us, 0}}) {
        dqsim::advance(step.advance);
        EXPECT_EQ(port1_line(line), step.level) << dqsim::now() / us << " us";
    }
    EXPECT_EQ(dqsim::tc_events(0, 0), 10u);
}

TEST_F(ModelLimits, QuadratureCountsNoChangeOfOtherLines) {
    for (unsigned char code : {0, 1, 2}) {
        ASSERT_EQ(DQ76180B_quadrature_set(0, 0, code), 0);
        ASSERT_EQ(DQ76180B_TC_set(0, 0, 6, 100), 0);
        start(0);
        for (unsigned line : {0u, 1u, 4u, 7u}) {
            dqsim::set_ttl_inputs(0, 0, static_cast<uint8_t>(1u << line));
            dqsim::set_ttl_inputs(0, 0, 0);
        }
        EXPECT_EQ(dqsim::tc_count(0, 0), 100u) << "code " << int(code);
        ASSERT_EQ(DQ76180B_TC_stop(0, 0), 0);
    }
}

TEST_F(ModelLimits, OnlyBitZeroOfTheDirectionMakesAnOutput) {
    dqsim::set_ttl_inputs(0, 0, 0x3c);
    ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 0, 0x11), 0);
    struct Case {
        uint16_t direction;
        uint8_t lines;
    };
    for (const Case &c : {Case{2, 0x3c}, Case{0x80, 0x3c}, Case{0xfe, 0x3c}, Case{3, 0x11}, Case{1, 0x11}}) {
        dqsim::poke(0, Window::Base, 1, 4, c.direction);
        EXPECT_EQ(dqsim::ttl_lines(0, 0), c.lines) << "direction 0x" << std::hex << c.direction;
    }
}

TEST_F(ModelLimits, ChannelOutputsReplaceTheirPortOneLatchBits) {
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);
    ASSERT_EQ(DQ76180B_TTL_IO_port_set(0, 1, 0xff), 0);
    timer(0, 0xffffff9cu, 1, 4);  // toggle output, low until the first end
    timer(1, 0xffffff9cu, 1, 2);  // level output, low until the first end
    EXPECT_EQ(dqsim::ttl_lines(0, 1), 0xfc);
    start(0);
    start(1);
    dqsim::advance(100 * us);
    EXPECT_EQ(dqsim::ttl_lines(0, 1), 0xff);
    dqsim::advance(100 * us);
    EXPECT_EQ(dqsim::ttl_lines(0, 1), 0xfe) << "channel 0 toggled back, channel 1 stays high";
}
