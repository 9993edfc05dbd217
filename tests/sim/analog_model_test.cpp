// SPDX-License-Identifier: MIT
// The simulated analog front end: converter timing and data-ready bits,
// waveforms, the driver's sampling totals, the demo's default signals and
// the signal settings.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "card_fixture.h"
#include "irq_support.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

// Drives simulated card 0 through a clock that the tests move by hand, then compares register
// contents and sampling totals with values worked out in advance. Most tests set a signal or
// channel mode, advance simulated time and look at the result. Peeks see registers without
// disturbing them, whereas reads through the library act like a program's and can clear ready
// bits. Two tests at the end do without the fixture: one runs on the wall clock, the other
// configures the simulator from the environment.
constexpr uint16_t kDataReady = 176;
constexpr double kStep10 = 20.0 / 65536;  // -10 V to +10 V, the power-up range

// Bit n stands for the group of channels 8n to 8n+7. Peeking leaves the bits set, so a test can
// look repeatedly.
uint16_t ready_bits() { return dqsim::peek(0, Window::Base, 2, kDataReady); }
// Each channel has a 16-bit register: channel 9 is at 64 + 18 = 82.
uint16_t data(unsigned channel) { return dqsim::peek(0, Window::Base, 2, static_cast<uint16_t>(64 + 2 * channel)); }
// The code is two's complement: 0x4000 is 16384 steps, or 5 V, and 0xc000 is -16384 steps, or -5
// V.
double volts10(uint16_t code) { return static_cast<int16_t>(code) * kStep10; }

// Unlike data(), this goes through the driver and so clears the ready bit of the channel's group.
// It uses EXPECT because gtest's ASSERT macros need a function that returns void.
uint16_t read_data(unsigned channel) {
    unsigned short value = 0;
    EXPECT_EQ(DQ76180B_ReadWord(0, 1, 64 + 2 * channel, &value), 0);
    return value;
}

// The totals the driver handed back in the latest sampling-results request.
dq76180b::CardRecord last_results() {
    // The values array only satisfies the call. The raw totals are taken from the request log,
    // where the call just made is the last entry, so no other request may come in between.
    unsigned short values[24];
    EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    return dqsim::requests().back().out;
}

class AnalogModel : public CardTest {};

}  // namespace

TEST_F(AnalogModel, GroupsBecomeReadyAfterAConversionAndAreClearedByADataRead) {
    EXPECT_EQ(ready_bits(), 0);
    // One nanosecond short and then the last one, which pins the exact moment the bits appear.
    dqsim::advance(dqsim::kConversionNs - 1);
    EXPECT_EQ(ready_bits(), 0);
    dqsim::advance(1);
    EXPECT_EQ(ready_bits(), 0x7);

    // Channel 9 belongs to group 1, so bit 1 goes and 0x7 becomes 0x5.
    read_data(9);
    EXPECT_EQ(ready_bits(), 0x5) << "only group 1 is cleared";
    dqsim::advance(dqsim::kConversionNs);
    EXPECT_EQ(ready_bits(), 0x7);

    // Each poll of the ready register takes bus time: a stopped clock still
    // finishes a conversion after a few polls.
    read_data(0);
    unsigned polls = 0;
    unsigned short ready = 0;
    // The limit of 100 ends the loop if the bit never comes. The exact count checked below means
    // that each poll moves the clock by kReadyPollNs.
    while (!(ready & 1) && polls < 100) {
        ASSERT_EQ(DQ76180B_ReadWord(0, 1, kDataReady, &ready), 0);
        ++polls;
    }
    EXPECT_EQ(polls, dqsim::kConversionNs / dqsim::kReadyPollNs);
}

TEST_F(AnalogModel, HeldGroupNeverBecomesReady) {
    // The hold affects group 1 alone: groups 0 and 2 still give 0x5. After the release it takes a
    // further conversion to set the bit.
    dqsim::hold_data_ready(0, 1);
    dqsim::advance(1000 * dqsim::kConversionNs);
    EXPECT_EQ(ready_bits(), 0x5);
    dqsim::hold_data_ready(0, 1, false);
    dqsim::advance(dqsim::kConversionNs);
    EXPECT_EQ(ready_bits(), 0x7);
}

TEST_F(AnalogModel, StoppedChannelConvertsNothing) {
    // Mode 255 stops a channel. All of group 2 is stopped here, but only channel 9 of group 1, so
    // group 1 can still become ready.
    for (unsigned channel = 16; channel < 24; ++channel) ASSERT_EQ(DQ76180B_AD_config_set(0, channel, 255), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 9, 255), 0);
    // A marker in the stopped channel's register: any conversion of channel 9 would overwrite it
    // with the code for 5 V.
    dqsim::poke(0, Window::Base, 2, 64 + 2 * 9, 0x1234);
    dqsim::set_signal(0, 8, dqsim::dc(5.0));
    dqsim::set_signal(0, 9, dqsim::dc(5.0));
    dqsim::advance(5 * dqsim::kConversionNs);
    EXPECT_EQ(data(9), 0x1234);
    EXPECT_EQ(data(8), 0x4000);
    EXPECT_EQ(ready_bits(), 0x3) << "a group without an enabled channel has no new result";
}

TEST_F(AnalogModel, WaveformsFollowTheSimulatedTime) {
    using dqsim::Signal;
    using dqsim::Waveform;
    // The fields are waveform, amplitude, offset, frequency in Hz and phase in cycles. A ramp
    // climbs from offset - amplitude to offset + amplitude: at 1375 ms and 2 Hz it is 0.75 into
    // its cycle, so -1 + 0.75 * 4 = 2 V. Dc uses the offset alone.
    const struct { Signal signal; uint64_t at_ms; double volts; } cases[] = {
        {Signal{Waveform::Sine, 4.0, 1.0, 1.0, 0.0}, 250, 5.0},
        {Signal{Waveform::Sine, 4.0, 1.0, 1.0, 0.0}, 750, -3.0},
        {Signal{Waveform::Sine, 4.0, 1.0, 1.0, 0.25}, 1000, 5.0},
        {Signal{Waveform::Sine, 4.0, 1.0, 2.0, 0.0}, 500, 1.0},
        {Signal{Waveform::Ramp, 2.0, 1.0, 2.0, 0.0}, 1000, -1.0},
        {Signal{Waveform::Ramp, 2.0, 1.0, 2.0, 0.0}, 1125, 0.0},
        {Signal{Waveform::Ramp, 2.0, 1.0, 2.0, 0.0}, 1375, 2.0},
        {Signal{Waveform::Ramp, 2.0, 1.0, 0.0, 0.5}, 3000, 1.0},
        {Signal{Waveform::Dc, 9.0, -6.5, 5.0, 0.3}, 1234, -6.5},
    };
    for (const auto &c : cases) {
        // Simulated time starts again at zero, so at_ms is the full age of the waveform.
        dqsim::reset();
        dqsim::set_signal(0, 12, c.signal);
        dqsim::advance(c.at_ms * 1000000);
        // Half a step demands rounding to the nearest code: 2 V is 6553.6 steps, and cutting that
        // to 6553 would be 0.6 of a step off.
        EXPECT_NEAR(volts10(data(12)), c.volts, kStep10 / 2 + 1e-9) << c.at_ms << " ms";
    }
}

TEST_F(AnalogModel, SamplingReportsTheLatestCompleteBlockOfConversions) {
    // Range 2 has steps of 10 V / 65536, so 2.5 V gives 0x4000. Range 3 has 20 V / 65536, which
    // makes -5 V 0xc000.
    ASSERT_EQ(DQ76180B_AD_config_set(0, 1, 2), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 2, 3), 0);
    ASSERT_EQ(DQ76180B_AD_config_set(0, 3, 255), 0);
    dqsim::set_signal(0, 1, dqsim::dc(2.5));   // code 0x4000
    dqsim::set_signal(0, 2, dqsim::dc(-5.0));  // code 0xc000, summed as a 16-bit word
    dqsim::set_signal(0, 3, dqsim::dc(1.0));
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 3), 0);
    // With mode 3, a total covers 150 sample periods.
    const uint64_t block = 3 * 50 * dqsim::kSamplePeriodNs;

    dqsim::advance(block - 1);
    EXPECT_EQ(last_results().ad_results[1], 0u) << "no complete block yet";
    dqsim::advance(1);
    dq76180b::CardRecord out = last_results();
    EXPECT_EQ(out.ad_results[1], 150u * 0x4000);
    // The word is added unsigned: 150 * 49152 = 7372800, not a negative sum.
    EXPECT_EQ(out.ad_results[2], 150u * 0xc000);
    EXPECT_EQ(out.ad_results[3], 0u) << "stopped";

    // A level change in the second block shows once that block is complete.
    dqsim::advance(block / 3);
    // The change comes after 50 of the 150 samples. The next total is therefore 50 * 16384 + 100 *
    // 32768 = 4096000, while the reading at two thirds still shows the first block.
    dqsim::set_signal(0, 1, dqsim::dc(5.0));
    dqsim::advance(block / 3);
    EXPECT_EQ(last_results().ad_results[1], 150u * 0x4000);
    dqsim::advance(block / 3);
    EXPECT_EQ(last_results().ad_results[1], 50u * 0x4000 + 100u * 0x8000);

    ASSERT_EQ(DQ76180B_AD_integral_stop(0), 0);
    EXPECT_EQ(last_results().ad_results[1], 0u) << "nothing while sampling is off";
}

TEST_F(AnalogModel, SamplingRequestWithAnUnknownModeFails) {
    // The record goes straight to the device, so the mode reaches the simulator exactly as
    // written.
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    dq76180b::CardRecord record{};
    record.ad_mode = 12;
    errno = 0;
    EXPECT_EQ(ioctl(fd, cmd::kSampling, &record), -1);
    EXPECT_EQ(errno, EINVAL);
    // -1 means that no sampling runs; the refused request must not have started any.
    EXPECT_EQ(dqsim::sampling_mode(0), -1);
    close(fd);
}

TEST_F(AnalogModel, SamplingModesUpToTenStartSampling) {
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    struct Case {
        uint16_t mode;
        int result, running;
    };
    for (const Case &c : {Case{0, 0, 0}, Case{10, 0, 10}, Case{13, -1, -1}}) {
        // Stopping first keeps cases apart: without it, mode 10 from the second case would still
        // be running when 13 is refused, and -1 could not be expected.
        dq76180b::CardRecord stop{};
        stop.ad_mode = dq76180b::kSamplingStop;
        ASSERT_EQ(ioctl(fd, cmd::kSampling, &stop), 0);
        dq76180b::CardRecord record{};
        record.ad_mode = c.mode;
        EXPECT_EQ(ioctl(fd, cmd::kSampling, &record), c.result) << "mode " << c.mode;
        EXPECT_EQ(dqsim::sampling_mode(0), c.running) << "mode " << c.mode;
    }
    close(fd);
}

TEST_F(AnalogModel, DemoChannelsMoveVisiblyInsideTenVolts) {
    // Ten seconds of the demo's 100 ms refresh, in the widest range.
    char previous[8][16] = {};
    // Counts the ticks at which the text with two decimals differs from the one before. The first
    // tick counts too, since the previous text starts out empty.
    unsigned changes[8] = {};
    for (int tick = 0; tick < 100; ++tick) {
        dqsim::advance(100000000);
        for (unsigned channel = 0; channel < 8; ++channel) {
            const uint16_t code = data(channel);
            // The two end codes are what a signal beyond the range would be clipped to.
            EXPECT_NE(code, 0x7fff) << "clipped";
            EXPECT_NE(code, 0x8000) << "clipped";
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", volts10(code));
            changes[channel] += std::strcmp(text, previous[channel]) != 0;
            std::strcpy(previous[channel], text);
        }
    }
    for (unsigned channel = 0; channel < 8; ++channel) {
        // Out of 100 ticks, at most 10 may repeat the text shown before.
        EXPECT_GE(changes[channel], 90u) << "channel " << channel;
        for (unsigned other = 0; other < channel; ++other) {
            const dqsim::Signal a = dqsim::signal_of(0, channel), b = dqsim::signal_of(0, other);
            // Phase is left out on purpose of the comparison: two channels that differ in phase
            // alone count as the same signal.
            EXPECT_FALSE(a.waveform == b.waveform && a.amplitude == b.amplitude && a.offset == b.offset &&
                         a.frequency == b.frequency)
                << channel << " and " << other;
        }
    }
}

TEST(AnalogModelRealTime, DemoValuesMoveOnTheWallClock) {
    dqsim::Setup setup;
    setup.real_time = true;
    dqsim::reset(setup);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(DQ76180B_initial(), 0);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 0), 0);
    // Nothing but the passing of time moves them.
    unsigned short first[24] = {}, second[24] = {};
    // Every try refills the whole array, so the condition must hold for all eight channels in one
    // and the same reading.
    const auto read_until = [](unsigned short *values, const std::function<bool(unsigned)> &holds) {
        return wait_until([&] {
            if (DQ76180B_AD_integral_all_read(0, values) != 0) return false;
            for (unsigned channel = 0; channel < 8; ++channel)
                if (!holds(channel)) return false;
            return true;
        });
    };
    EXPECT_TRUE(read_until(first, [&](unsigned channel) { return first[channel] != 0; }))
        << "a channel stayed at 0";
    // The first array is no longer written at this point and serves as the fixed reference.
    EXPECT_TRUE(read_until(second, [&](unsigned channel) { return second[channel] != first[channel]; }))
        << "a channel kept its value";
    DQ76180B_close();
}

TEST(AnalogModelSettings, SignalsFromTheEnvironmentForEveryCardAndForOne) {
    // No reset(): the launcher's way of configuring the simulator.
    setenv("DQ76180B_SIM",
           "cards=0,3 clock=manual ad3=sine,2,1,0.5,0.25 card3.ad12=dc,-4.5 ad12=dc,1.5 ad4=ramp,1,2,3", 1);
    ::testing::internal::CaptureStderr();
    const int fd = open("/dev/DQ76180B", O_RDWR);
    // Empty error output shows that the settings were taken without complaint.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_GE(fd, 0);
    for (uint32_t card : {0u, 3u}) {
        const dqsim::Signal sine = dqsim::signal_of(card, 3);
        EXPECT_EQ(sine.waveform, dqsim::Waveform::Sine);
        EXPECT_EQ(sine.amplitude, 2.0);
        EXPECT_EQ(sine.offset, 1.0);
        EXPECT_EQ(sine.frequency, 0.5);
        EXPECT_EQ(sine.phase, 0.25);
        EXPECT_EQ(dqsim::signal_of(card, 4).waveform, dqsim::Waveform::Ramp);
        EXPECT_EQ(dqsim::signal_of(card, 4).frequency, 3.0);
        EXPECT_EQ(dqsim::signal_of(card, 5).waveform, dqsim::Waveform::Sine) << "the demo's default stays";
    }
    EXPECT_EQ(dqsim::signal_of(0, 12).offset, 1.5);
    // In the text, card 3's own word stands before the general ad12 word, so plain last-one-wins
    // would give 1.5 here.
    EXPECT_EQ(dqsim::signal_of(3, 12).offset, -4.5) << "the card's own setting wins, in any order";
    close(fd);
}
