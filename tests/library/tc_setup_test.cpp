// SPDX-License-Identifier: MIT
// Timer/counter setup: checks, the exact register sequence of each setup,
// failures that do not stop a sequence, and channels running on the
// simulator.
#include <functional>
#include <string>
#include <vector>

#include "card_fixture.h"

using namespace dqtest;
using dq76180b::cmd::kWordRead;
using dq76180b::cmd::kWordWrite;
using Accesses = std::vector<RegisterAccess>;

namespace {

using TcSetup = CardTest;

// `name` is also the key by which the failure cases below find their call, so the two spellings
// must agree.
struct SetupCall {
    std::string name;
    std::function<int(unsigned char card, unsigned char channel)> call;
};

// Not const, because the timer and counter setups write the merged To mode back: the record can
// differ from one call to the next.
TC_Setup tc_setup{};
PWM_Setup pwm_setup{};

const std::vector<SetupCall> &setup_calls() {
    static const std::vector<SetupCall> calls = {
        {"timer_set", [](unsigned char c, unsigned char ch) { return DQ76180B_timer_set(c, ch, &tc_setup); }},
        {"counter_set", [](unsigned char c, unsigned char ch) { return DQ76180B_counter_set(c, ch, &tc_setup); }},
        {"PWM_set", [](unsigned char c, unsigned char ch) { return DQ76180B_PWM_set(c, ch, &pwm_setup); }},
        {"quadrature_set", [](unsigned char c, unsigned char ch) { return DQ76180B_quadrature_set(c, ch, 2); }},
        {"TC_start", [](unsigned char c, unsigned char ch) { return DQ76180B_TC_start(c, ch); }},
        {"TC_stop", [](unsigned char c, unsigned char ch) { return DQ76180B_TC_stop(c, ch); }},
    };
    return calls;
}

}  // namespace

TEST_F(TcSetup, ChecksCardThenChannelBeforeAnyAccess) {
    make_status_distinct();
    for (const CheckCase &c : card_then_unit_cases(ERR_TC_CHANNEL)) {
        for (const SetupCall &call : setup_calls())
            EXPECT_EQ(call.call(c.card, c.unit), c.expected) << call.name << " card " << int(c.card);
    }
    // Code 3 gives the same error on a good channel as on channel 2, so a caller cannot tell the
    // two apart. The accepted codes are tried last because those calls do issue requests and would
    // change the status.
    EXPECT_EQ(DQ76180B_quadrature_set(0, 2, 3), ERR_TC_CHANNEL);
    EXPECT_EQ(DQ76180B_quadrature_set(0, 0, 3), ERR_TC_CHANNEL) << "a quadrature code above 2";
    EXPECT_TRUE(dqsim::requests().empty());
    EXPECT_EQ(status_now(), -1);
    for (unsigned char code : {0, 1, 2}) EXPECT_EQ(DQ76180B_quadrature_set(0, 0, code), 0) << int(code);
}

// 100000 is 0x186a0, hence 1 at offset 44 and 0x86a0 at 42. The load at 48 has to follow both
// halves, as it copies the preset into the count. The control words at 38 and 36 are read before
// they are written so that their polarity bits survive.
TEST_F(TcSetup, TimerOnChannelOneWritesItsBlockInOrder) {
    TC_Setup setup{0, 100000, 0, 250, 1};
    EXPECT_EQ(DQ76180B_timer_set(0, 1, &setup), 0);
    EXPECT_EQ(dqsim::register_accesses(),
              (Accesses{write_word(34, 0), read_word(38, 0), write_word(38, 0), read_word(36, 0), write_word(36, 0),
                        write_word(40, 1), write_word(44, 0x0001), write_word(42, 0x86a0), write_word(48, 1),
                        write_word(50, 250)}));
}

// The polarity bits of the old words stay and the rest is replaced: 0x0009 keeps bit 3, and 8 + 4
// gives 0x000c; 0x00ff keeps bits 2 and 3, and 12 + 2 gives 0x000e.
TEST_F(TcSetup, CounterMergesTheModesOverThePolarityBits) {
    preset_word(6, 0x0009);
    preset_word(4, 0x00ff);
    TC_Setup setup{2, 0x20003, 4, 7, 0};
    EXPECT_EQ(DQ76180B_counter_set(0, 0, &setup), 0);
    EXPECT_EQ(dqsim::register_accesses(),
              (Accesses{write_word(2, 1), read_word(6, 0x0009), write_word(6, 0x000c), read_word(4, 0x00ff),
                        write_word(4, 0x000e), write_word(8, 0), write_word(12, 2), write_word(10, 3),
                        write_word(16, 1), write_word(18, 7)}));
    EXPECT_EQ(setup.to_mode, 12) << "the merged To mode goes back into the record";
}

// The merge adds rather than ORs: 0xfc plus the kept 0x08 is 0x104, which is cut to 0x04, where an
// OR would give 0xfc. Write 0 is the mode, so write 1 is the output control.
TEST_F(TcSetup, ToModeMergeKeepsItsLowEightBits) {
    preset_word(6, 0x0008);
    TC_Setup setup{0, 0, 0xfc, 0, 0};
    EXPECT_EQ(DQ76180B_timer_set(0, 0, &setup), 0);
    EXPECT_EQ(register_writes()[1], write_word(6, 0x0004));
    EXPECT_EQ(setup.to_mode, 0x04);
}

// Here offsets 12 and 10 take two separate 16-bit values, the period and the high time, not the
// halves of one number. The last step is a byte write to offset 6, the direction of port 1,
// whichever channel is set up; a word access at 6 is channel 0's output control instead.
TEST_F(TcSetup, PwmOnEitherChannelEndsWithPortOneAnOutput) {
    const PWM_Setup setup{1, 65535, 32767};
    for (unsigned char channel : {0, 1}) {
        const uint16_t b = 32 * channel;
        preset_word(b + 6, 0x00f9);
        preset_word(b + 4, 0x00f1);
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_PWM_set(0, channel, &setup), 0);
        EXPECT_EQ(dqsim::register_accesses(),
                  (Accesses{write_word(b + 12, 0xffff), write_word(b + 10, 0x7fff), write_word(b + 2, 4),
                            read_word(b + 6, 0x00f9), write_word(b + 6, 0x000c), read_word(b + 4, 0x00f1),
                            write_word(b + 4, 0x0001), write_word(b + 8, 1), write_word(b + 16, 1),
                            write_byte(6, 1)}))
            << "channel " << int(channel);
    }
    unsigned char direction = 0;
    EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, 1, &direction), 0);
    EXPECT_EQ(direction, 1);
}

TEST_F(TcSetup, QuadratureLeavesPortZeroAnInput) {
    // Port 0 is made an output first, so that the input found at the end is the work of the
    // quadrature call.
    ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 0, 1), 0);
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_quadrature_set(0, 1, 2), 0);
    EXPECT_EQ(dqsim::register_accesses(), (Accesses{write_word(34, 8), write_word(52, 2), write_byte(4, 0)}));
    unsigned char direction = 9;
    EXPECT_EQ(DQ76180B_TTL_IO_config_read(0, 0, &direction), 0);
    EXPECT_EQ(direction, 0);
}

TEST_F(TcSetup, StartAndStopWriteOnlyTheControlRegister) {
    EXPECT_EQ(DQ76180B_TC_start(0, 0), 0);
    EXPECT_EQ(DQ76180B_TC_stop(0, 0), 0);
    EXPECT_EQ(DQ76180B_TC_start(0, 1), 0);
    EXPECT_EQ(DQ76180B_TC_stop(0, 1), 0);
    EXPECT_EQ(dqsim::register_accesses(),
              (Accesses{write_word(0, 1), write_word(0, 0), write_word(32, 1), write_word(32, 0)}));
}

// The expected counts are the full length of each sequence. The last two cases fail in the middle
// of one. The return value must remember a failure from any of these steps, while the status is
// overwritten by the requests that follow.
TEST_F(TcSetup, AFailingStepDoesNotStopTheSequenceAndIsReported) {
    struct Case {
        std::string name;
        unsigned long command;
        uint16_t offset;
        size_t accesses;
    };
    // The first write of each setup fails; the setup's other steps follow.
    for (const Case &c : {Case{"timer_set", kWordWrite, 2, 10}, Case{"counter_set", kWordWrite, 2, 10},
                          Case{"PWM_set", kWordWrite, 12, 10}, Case{"quadrature_set", kWordWrite, 2, 3},
                          Case{"timer_set", kWordWrite, 16, 10}, Case{"PWM_set", kWordWrite, 8, 10}}) {
        dqsim::clear_requests();
        dqsim::inject(dqsim::Failure{c.command, c.offset, 0, 1});
        // An earlier case may have left a merged To mode in the shared record.
        tc_setup = TC_Setup{};
        const SetupCall *call = nullptr;
        for (const SetupCall &candidate : setup_calls())
            if (candidate.name == c.name) call = &candidate;
        EXPECT_EQ(call->call(0, 0), -1) << c.name << " failing at " << c.offset;
        const Accesses accesses = dqsim::register_accesses();
        EXPECT_EQ(accesses.size(), c.accesses) << c.name;
        size_t failures = 0;
        for (const RegisterAccess &a : accesses) failures += a.result != 0;
        EXPECT_EQ(failures, 1u) << c.name;
        EXPECT_EQ(status_now(), 0) << c.name << ": the last request succeeded";
    }
}

// The byte write to offset 6 ends the PWM setup, so no later request replaces its result.
TEST_F(TcSetup, AFailingLastStepIsWhatStatusHolds) {
    dqsim::inject(dqsim::Failure{dq76180b::cmd::kByteWrite, 6, 0, 1});
    EXPECT_EQ(DQ76180B_PWM_set(0, 0, &pwm_setup), -1);
    EXPECT_EQ(status_now(), -1);
}

// Without the word from offset 6 there is nothing to merge with, so that write is dropped and the
// record keeps its mode. The next merge still runs: bit 2 kept from offset 4 plus mode 1 is
// 0x0005.
TEST_F(TcSetup, AFailedOutputControlReadSkipsOnlyItsMergedWrite) {
    preset_word(4, 0x0004);
    dqsim::inject(dqsim::Failure{kWordRead, 6, 0, 1, EIO, 0});
    TC_Setup setup{1, 0x10, 4, 3, 1};
    EXPECT_EQ(DQ76180B_counter_set(0, 0, &setup), -1);
    EXPECT_EQ(setup.to_mode, 4) << "nothing was merged";
    EXPECT_EQ(register_writes(), (Accesses{write_word(2, 1), write_word(4, 0x0005), write_word(8, 1),
                                           write_word(12, 0), write_word(10, 0x10), write_word(16, 1),
                                           write_word(18, 3)}));
    EXPECT_EQ(status_now(), 0);
}

// The mirror case on channel 1: the merge at 38 goes ahead, 8 + 4 = 0x000c, and the write to 36 is
// the one left out.
TEST_F(TcSetup, AFailedInputControlReadSkipsOnlyItsMergedWrite) {
    preset_word(38, 0x0008);
    dqsim::inject(dqsim::Failure{kWordRead, 36, 0, 1, EIO, 0});
    const PWM_Setup setup{2, 100, 50};
    EXPECT_EQ(DQ76180B_PWM_set(0, 1, &setup), -1);
    EXPECT_EQ(register_writes(), (Accesses{write_word(44, 100), write_word(42, 50), write_word(34, 4),
                                           write_word(38, 0x000c), write_word(40, 1), write_word(48, 1),
                                           write_byte(6, 1)}));
    EXPECT_EQ(dqsim::peek(0, Window::Base, 2, 36), 0) << "the polarity bits were not cleared";
}

// The count runs up from the preset. `advance` takes nanoseconds, so 500 * 1000 adds 500 counts to
// the 1000 that were loaded.
TEST_F(TcSetup, StartedTimerShowsAGrowingCount) {
    TC_Setup setup{0, 1000, 0, 0, 1};
    ASSERT_EQ(DQ76180B_timer_set(0, 0, &setup), 0);
    ASSERT_EQ(DQ76180B_TC_start(0, 0), 0);
    unsigned int first = 0, second = 0;
    ASSERT_EQ(DQ76180B_TC_read(0, 0, 6, &first), 0);
    dqsim::advance(500 * 1000);  // 500 us
    ASSERT_EQ(DQ76180B_TC_read(0, 0, 6, &second), 0);
    EXPECT_EQ(first, 1000u) << "the load put the preset into the count";
    EXPECT_EQ(second, 1500u) << "one count per microsecond";
    ASSERT_EQ(DQ76180B_TC_stop(0, 0), 0);
    dqsim::advance(500 * 1000);
    ASSERT_EQ(DQ76180B_TC_read(0, 0, 6, &second), 0);
    EXPECT_EQ(second, 1500u) << "a stopped timer holds its count";
}

// 3300 counts in 100 us are 33 per us, so 825 counts last 25 us. A level follows from the time
// modulo 100: 1026 is 26 us into a period and low, 100020 is 20 us in and high.
TEST_F(TcSetup, PwmMakesPortOneAnOutputAndItsLineToggle) {
    // 100 us period, high for the first 25 us of each.
    const PWM_Setup setup{0, 3300, 825};
    ASSERT_EQ(DQ76180B_PWM_set(0, 0, &setup), 0);
    ASSERT_EQ(DQ76180B_TC_start(0, 0), 0);
    struct Sample {
        uint64_t at_us;
        unsigned char level;
    };
    uint64_t now_us = 0;
    for (const Sample &s : {Sample{0, 1}, Sample{10, 1}, Sample{30, 0}, Sample{99, 0}, Sample{101, 1},
                            Sample{1026, 0}, Sample{100020, 1}}) {
        // Steps by the difference from the last sample; the times are unsigned, so the samples
        // must be in ascending order.
        dqsim::advance((s.at_us - now_us) * 1000);
        now_us = s.at_us;
        unsigned char port1 = 9, port0 = 9;
        EXPECT_EQ(DQ76180B_TTL_IO_point_read(0, 1, 0, &port1), 0);
        EXPECT_EQ(DQ76180B_TTL_IO_point_read(0, 0, 0, &port0), 0);
        EXPECT_EQ(port1, s.level) << "at " << s.at_us << " us";
        EXPECT_EQ(port0, s.level) << "through the loopback at " << s.at_us << " us";
    }
}

TEST_F(TcSetup, StartThenStopLeavesTheOtherRegistersAsTheyWere) {
    TC_Setup setup{1, 0x12345, 2, 40, 1};
    ASSERT_EQ(DQ76180B_timer_set(0, 1, &setup), 0);
    ASSERT_EQ(DQ76180B_quadrature_set(0, 0, 1), 0);
    // The words of both channels that a run must not change. Offsets 14 and 16 are left out
    // because they read as the count, which moves while the timer runs. Offset 0 is left out
    // because start and stop write it; the item 0 read at the end covers it.
    auto block = [] {
        std::vector<uint16_t> words;
        for (uint16_t offset = 2; offset <= 20; offset += 2)
            if (offset != 14 && offset != 16) words.push_back(dqsim::peek(0, Window::Base, 2, 32 + offset));
        for (uint16_t offset = 2; offset <= 20; offset += 2)
            if (offset != 14 && offset != 16) words.push_back(dqsim::peek(0, Window::Base, 2, offset));
        return words;
    };
    const std::vector<uint16_t> before = block();
    ASSERT_EQ(DQ76180B_TC_start(0, 1), 0);
    dqsim::advance(1000000);
    ASSERT_EQ(DQ76180B_TC_stop(0, 1), 0);
    EXPECT_EQ(block(), before);
    unsigned int control = 9;
    EXPECT_EQ(DQ76180B_TC_read(0, 1, 0, &control), 0);
    EXPECT_EQ(control, 0u);
}
