// SPDX-License-Identifier: MIT
// Analog input: configuration words, read-back, single conversions with the
// data-ready wait, continuous sampling and its scaling per card.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

// Each test drives the library's analog calls against a simulated card and compares results,
// output arguments and logged requests with values worked out here independently of the library.
// The tests share one pattern: configure a channel, set its input, let simulated time pass, then
// read. Injected failures and poked registers stand in for a misbehaving driver or card. Many
// tests prefill outputs with odd values such as 99 or 1.5 to prove that a failing call left them
// alone. The library's last result is state shared between calls, so several tests set it first
// and check it afterwards.
constexpr uint16_t config_offset(unsigned channel) { return static_cast<uint16_t>(128 + 2 * channel); }
constexpr uint16_t data_offset(unsigned channel) { return static_cast<uint16_t>(64 + 2 * channel); }
constexpr uint16_t kDataReady = 176;
// The last poll whose ready bit still counts; one more read follows before the wait gives up,
// which makes 65,536 reads on a timeout.
constexpr unsigned kPollLimit = 65535;

// Volts per code step of range codes 0..3.
constexpr double kStep[4] = {5.0 / 65536, 10.0 / 65536, 10.0 / 65536, 20.0 / 65536};

// A channel's configuration word, from the card's register description.
uint16_t config_word(unsigned channel, unsigned char code) {
    static const uint16_t position[8] = {0x00, 0x40, 0x10, 0x50, 0x20, 0x60, 0x30, 0x70};
    static const uint16_t range[4] = {0x8, 0x0, 0xc, 0x4};
    const uint16_t word = static_cast<uint16_t>(0x80 | position[channel % 8]);
    return code == 255 ? word : static_cast<uint16_t>(0x8000 | word | range[code]);
}

// Leaves a failed request's -1 as the library's last result.
void make_status_fail() {
    // The rule matches one word write to offset 250 and is then used up, so later writes succeed.
    dqsim::inject(dqsim::Failure{cmd::kWordWrite, 250, 0, 1});
    ASSERT_EQ(DQ76180B_WriteWord(0, 0, 250, 0), -1);
    ASSERT_EQ(status_now(), -1);
    // Callers go on to check that the request log is empty, so this helper's own write must not
    // stay in it.
    dqsim::clear_requests();
}

// A DC level on the input, and time for one conversion of it: a result
// converted before the change is still unread in the group.
void put_level(unsigned channel, double volts) {
    // The level has to change before time advances, or the conversion that completes would still
    // be one of the old level.
    dqsim::set_signal(0, channel, dqsim::dc(volts));
    dqsim::advance(dqsim::kConversionNs);
}

std::array<uint32_t, 24> all(uint32_t value) {
    std::array<uint32_t, 24> values;
    values.fill(value);
    return values;
}

class Analog : public CardTest {};

}  // namespace

// ---- configuration ----

TEST_F(Analog, ConfigSetWritesTheRangeEnableAndPositionOfEveryChannel) {
    for (unsigned channel = 0; channel < 24; ++channel) {
        for (unsigned char code : {0, 1, 2, 3, 255}) {
            dqsim::clear_requests();
            ASSERT_EQ(DQ76180B_AD_config_set(0, channel, code), 0);
            EXPECT_EQ(register_writes(), (std::vector{write_word(config_offset(channel), config_word(channel, code))}))
                << "channel " << channel << " code " << int(code);
            unsigned char back = 77;
            EXPECT_EQ(DQ76180B_AD_config_read(0, channel, &back), 0);
            EXPECT_EQ(back, code);
        }
    }
}

TEST_F(Analog, ConfigWordsOfTheRegisterDescription) {
    // Literal words, so that an error in config_word cannot hide a matching one in the library.
    // Channel 9 lies at 128 + 2 x 9 = 146.
    const struct { unsigned channel; unsigned char code; uint16_t offset; uint16_t word; } cases[] = {
        {9, 3, 146, 0x80c4}, {0, 0, 128, 0x8088}, {0, 1, 128, 0x8080},
        {0, 2, 128, 0x808c}, {0, 3, 128, 0x8084}, {0, 255, 128, 0x0080},
    };
    for (const auto &c : cases) {
        dqsim::clear_requests();
        ASSERT_EQ(DQ76180B_AD_config_set(0, c.channel, c.code), 0);
        EXPECT_EQ(register_writes(), (std::vector{write_word(c.offset, c.word)}));
    }
}

// The stored -1 must survive each rejection: a refused argument is returned to the caller but does
// not replace the last result.
TEST_F(Analog, UnknownRangeCodeIsRejectedWithNothingWritten) {
    make_status_fail();
    for (unsigned char code : {4, 5, 128, 254}) {
        EXPECT_EQ(DQ76180B_AD_config_set(0, 3, code), ERR_PARAMETER) << int(code);
        EXPECT_EQ(status_now(), -1);
    }
    EXPECT_TRUE(dqsim::requests().empty());
}

TEST_F(Analog, ConfigReadDecodesTheRegister) {
    // Bits 3-0 as a whole name the range; bit 15 off reads as stopped.
    const struct { uint16_t word; int result; unsigned char code; } cases[] = {
        {0x8088, 0, 0},   {0x8080, 0, 1},   {0x808c, 0, 2},   {0x8084, 0, 3},
        {0x0088, 0, 255}, {0x0000, 0, 255}, {0xfff4, 0, 3},   {0x8000, 0, 1},
        {0x8081, ERR_PARAMETER, 99}, {0x808f, ERR_PARAMETER, 99}, {0x0003, ERR_PARAMETER, 99},
        {0x8086, ERR_PARAMETER, 99},
    };
    for (const auto &c : cases) {
        dqsim::poke(0, Window::Base, 2, config_offset(17), c.word);
        unsigned char code = 99;
        EXPECT_EQ(DQ76180B_AD_config_read(0, 17, &code), c.result) << std::hex << c.word;
        EXPECT_EQ(code, c.code) << std::hex << c.word;
    }
}

TEST_F(Analog, FailingConfigReadLeavesTheCodeAlone) {
    // The failing request still hands back 0x8088, which would decode to code 0; the call must
    // ignore it and keep the caller's 99.
    dqsim::inject(dqsim::Failure{cmd::kWordRead, config_offset(5), 0, 1, EIO, 0x8088});
    unsigned char code = 99;
    EXPECT_EQ(DQ76180B_AD_config_read(0, 5, &code), -1);
    EXPECT_EQ(code, 99);
    EXPECT_EQ(status_now(), -1);
}

// ---- argument checks ----

TEST_F(Analog, ConfigReadReturnsItsOwnResultWhileAnotherThreadFails) {
    // Another thread stores failures as the library's last result as fast as
    // it can (an item check stores -410 without a request): a read that
    // succeeded must still say so.
    std::atomic<bool> stop{false};
    // From here to the join nothing may leave the test early, because destroying a joinable thread
    // ends the program. That is why the loop counts failures instead of asserting.
    std::thread failing([&] {
        unsigned int ignored = 0;
        while (!stop.load(std::memory_order_relaxed)) DQ76180B_TC_read(0, 0, 9, &ignored);
    });
    // Both threads make calls in a tight loop, and none of their requests is looked at afterwards.
    dqsim::set_logging(false);
    int failed = 0;
    for (int call = 0; call < 20000; ++call) {
        unsigned char code = 0;
        if (DQ76180B_AD_config_read(0, static_cast<unsigned char>(call % 24), &code) != 0) ++failed;
    }
    stop = true;
    failing.join();
    EXPECT_EQ(failed, 0);
}

TEST_F(Analog, ArgumentChecksComeFirstInTheOrderCardChannelValue) {
    make_status_fail();
    unsigned char code = 7;
    float volts = 1.5f;
    unsigned short raw = 7;
    unsigned short values[24] = {};
    // Channel 24 and code 4 are invalid too, so getting ERR_CARD_ID proves that the card is
    // checked first. The next loop keeps code 4 with a valid card to show that the channel comes
    // before the value.
    for (unsigned char card : {1, 16, 255}) {
        EXPECT_EQ(DQ76180B_AD_config_set(card, 24, 4), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_config_read(card, 24, &code), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_value_read(card, 24, &volts), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_value_read_no_calibration(card, 24, &volts), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(card, 24, &raw), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_integral_start(card, 11), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_integral_stop(card), ERR_CARD_ID);
        EXPECT_EQ(DQ76180B_AD_integral_all_read(card, values), ERR_CARD_ID);
    }
    for (unsigned char channel : {24, 25, 255}) {
        EXPECT_EQ(DQ76180B_AD_config_set(0, channel, 4), ERR_AD_CHANNEL);
        EXPECT_EQ(DQ76180B_AD_config_read(0, channel, &code), ERR_AD_CHANNEL);
        EXPECT_EQ(DQ76180B_AD_value_read(0, channel, &volts), ERR_AD_CHANNEL);
        EXPECT_EQ(DQ76180B_AD_value_read_no_calibration(0, channel, &volts), ERR_AD_CHANNEL);
        EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, channel, &raw), ERR_AD_CHANNEL);
    }
    EXPECT_TRUE(dqsim::requests().empty());
    EXPECT_EQ(status_now(), -1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(volts, 1.5f);
    EXPECT_EQ(raw, 7);
}

// ---- single conversions ----

// Every range at the ends and the middle of its codes. The card converts a
// DC level of exactly raw x step into that raw code.
TEST_F(Analog, ValueReadConvertsEachRangeExactly) {
    // Dividing by 65,536 is exact in binary, so results can be compared for equality. Raw 0x8000
    // is 32768 x 5 / 65536 = 2.5 V in range 0, but -32768 x 10 / 65536 = -5 V in range 1, where
    // the code is signed.
    const struct { unsigned char code; uint16_t raw; double volts; } cases[] = {
        {0, 0x0000, 0.0},   {0, 0x8000, 2.5},  {0, 0x7fff, 2.4999237060546875}, {0, 0xffff, 4.9999237060546875},
        {1, 0x0000, 0.0},   {1, 0x8000, -5.0}, {1, 0x7fff, 4.999847412109375},  {1, 0xffff, -0.000152587890625},
        {2, 0x0000, 0.0},   {2, 0x8000, 5.0},  {2, 0x7fff, 4.999847412109375},  {2, 0xffff, 9.999847412109375},
        {3, 0x0000, 0.0},   {3, 0x8000, -10.0}, {3, 0x7fff, 9.99969482421875},  {3, 0xffff, -0.00030517578125},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DQ76180B_AD_config_set(0, 11, c.code), 0);
        put_level(11, c.volts);
        unsigned short raw = 0;
        float volts = 0, uncalibrated = 0;
        // The raw code is checked first, so that a wrong voltage can be told apart as a scaling
        // error and not a conversion error.
        EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, 11, &raw), 0);
        EXPECT_EQ(raw, c.raw) << "code " << int(c.code) << " " << c.volts << " V";
        EXPECT_EQ(DQ76180B_AD_value_read(0, 11, &volts), 0);
        EXPECT_EQ(volts, static_cast<float>(c.volts)) << "code " << int(c.code) << " raw " << c.raw;
        EXPECT_EQ(DQ76180B_AD_value_read_no_calibration(0, 11, &uncalibrated), 0);
        EXPECT_EQ(uncalibrated, volts);
    }
}

TEST_F(Analog, ValueReadFollowsTheRangeBitsOfTheCard) {
    // Bits 1-0 set: none of the four ranges for the read-back, but the
    // conversion goes by bits 3-2 (here -10 V to +10 V).
    dqsim::poke(0, Window::Base, 2, config_offset(2), 0x8087);
    put_level(2, -7.5);
    float volts = 0;
    EXPECT_EQ(DQ76180B_AD_value_read(0, 2, &volts), 0);
    EXPECT_EQ(volts, -7.5f);
}

TEST_F(Analog, SingleReadMakesConfigReadPollsAndDataRead) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 20, 2), 0);
    // The clock stands still: the conversion ends during the wait.
    dqsim::set_signal(0, 20, dqsim::dc(2.5));
    dqsim::clear_requests();
    unsigned short raw = 0;
    ASSERT_EQ(DQ76180B_AD_data_read_no_calibration(0, 20, &raw), 0);
    const auto accesses = dqsim::register_accesses();
    // One config read, one data read, and between them as many polls as fit into a conversion
    // time.
    ASSERT_EQ(accesses.size(), 2 + dqsim::kConversionNs / dqsim::kReadyPollNs);
    EXPECT_EQ(accesses.front(), read_word(config_offset(20), config_word(20, 2)));
    // 2.5 V in the 0 to 10 V range is 2.5 x 65536 / 10 = 16384, or 0x4000.
    EXPECT_EQ(accesses.back(), read_word(data_offset(20), 0x4000));
    for (size_t i = 1; i + 1 < accesses.size(); ++i) {
        EXPECT_EQ(accesses[i].offset, kDataReady);
        // Channel 20 belongs to group 20 / 8 = 2, which is bit 0x4. The bit must be clear in every
        // poll but the last; bits of other groups may have any value.
        EXPECT_EQ(accesses[i].value & 0x4, i + 2 == accesses.size() ? 0x4 : 0) << "waits for group 2 alone";
    }
}

TEST_F(Analog, StoppedChannelEndsAfterOneConfigRead) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 6, 255), 0);
    float volts = 1.5f;
    unsigned short raw = 7;
    const std::function<int()> reads[] = {
        [&] { return DQ76180B_AD_value_read(0, 6, &volts); },
        [&] { return DQ76180B_AD_value_read_no_calibration(0, 6, &volts); },
        [&] { return DQ76180B_AD_data_read_no_calibration(0, 6, &raw); },
    };
    for (const auto &read : reads) {
        dqsim::clear_requests();
        EXPECT_EQ(read(), ERR_NOT_AVAILABLE);
        // The log holds the config read alone: no polling for a conversion that will not come, and
        // no data read.
        EXPECT_EQ(dqsim::register_accesses(), (std::vector{read_word(config_offset(6), config_word(6, 255))}));
    }
    EXPECT_EQ(volts, 1.5f);
    EXPECT_EQ(raw, 7);
}

TEST_F(Analog, FailingConfigReadEndsTheSingleReadWithItsResult) {
    // A count of -1 keeps the rule in force for both calls. The reply 0x8084 is a valid running
    // configuration, so going on after the failure would show up as extra requests.
    dqsim::inject(dqsim::Failure{cmd::kWordRead, config_offset(8), 0, -1, EIO, 0x8084});
    float volts = 1.5f;
    unsigned short raw = 7;
    EXPECT_EQ(DQ76180B_AD_value_read(0, 8, &volts), -1);
    EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, 8, &raw), -1);
    // One request for each call, the config read.
    EXPECT_EQ(dqsim::requests().size(), 2u);
    EXPECT_EQ(volts, 1.5f);
    EXPECT_EQ(raw, 7);
}

TEST_F(Analog, FailingDataReadStillConvertsTheValueField) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 1, 3), 0);
    // Only the data register read fails; the config read and the polls before it succeed. The call
    // returns -1 but still stores a converted value, so a caller must look at the result before
    // using the output. In range 3 the raw 0x4000 gives 16384 x 20 / 65536 = 5 V.
    const struct { int reply; float volts; unsigned short raw; } cases[] = {
        {-1, 0.0f, 0},          // the record's zeroed field
        {0x4000, 5.0f, 0x4000}, // what the driver wrote anyway
    };
    for (const auto &c : cases) {
        // The previous rule never runs out, so it has to be removed before the next one is added.
        dqsim::clear_failures();
        dqsim::inject(dqsim::Failure{cmd::kWordRead, data_offset(1), 0, -1, EIO, c.reply});
        float volts = 1.5f;
        unsigned short raw = 7;
        EXPECT_EQ(DQ76180B_AD_value_read(0, 1, &volts), -1);
        EXPECT_EQ(volts, c.volts);
        EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, 1, &raw), -1);
        EXPECT_EQ(raw, c.raw);
        EXPECT_EQ(status_now(), -1);
    }
}

// The wait reads the data-ready register at most 65,536 times; the bit is
// not looked at in the read that passes the limit, nor the poll results.
TEST_F(Analog, DataReadyPollLimit) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 16, 3), 0);
    // With the group held, the ready bit can come only from the injected reply, which makes the
    // deciding poll exact.
    dqsim::hold_data_ready(0, 2);
    // Each case makes about 65,536 requests. Counting goes on without the log, and the poll count
    // below relies on that.
    dqsim::set_logging(false);
    const struct { int ready_at; int result; } cases[] = {
        {0, ERR_AD_TIMEOUT},                    // never
        {kPollLimit, 0},                        // on the last poll that counts
        {kPollLimit + 1, ERR_AD_TIMEOUT},       // on the poll past the limit
    };
    for (const auto &c : cases) {
        dqsim::clear_failures();
        // A failed poll that still hands back the group's bit.
        if (c.ready_at > 0)
            dqsim::inject(dqsim::Failure{cmd::kWordRead, kDataReady, c.ready_at - 1, 1, EIO, 0x4});
        const uint64_t before = dqsim::request_count(cmd::kWordRead);
        unsigned short raw = 7;
        EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, 16, &raw), c.result) << c.ready_at;
        // Takes off the config read, and on success the data read as well, leaving the polls.
        const uint64_t polls = dqsim::request_count(cmd::kWordRead) - before - 1 - (c.result == 0);
        EXPECT_EQ(polls, c.result == 0 ? uint64_t(c.ready_at) : kPollLimit + 1u);
        EXPECT_EQ(raw, c.result == 0 ? dqsim::peek(0, Window::Base, 2, data_offset(16)) : 7);
    }
}

TEST_F(Analog, TimeoutLeavesTheLastPollResultAsStatus) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 0, 0), 0);
    dqsim::hold_data_ready(0, 0);
    dqsim::set_logging(false);
    float volts = 1.5f;
    // Skipping 65,535 polls makes the 65,536th fail, the one that passes the limit, so its -1
    // remains as the status.
    dqsim::inject(dqsim::Failure{cmd::kWordRead, kDataReady, int(kPollLimit), 1});
    EXPECT_EQ(DQ76180B_AD_value_read(0, 0, &volts), ERR_AD_TIMEOUT);
    EXPECT_EQ(status_now(), -1);
    // One poll earlier: the 65,536th then succeeds and overwrites the failure with 0.
    dqsim::inject(dqsim::Failure{cmd::kWordRead, kDataReady, int(kPollLimit) - 1, 1});
    EXPECT_EQ(DQ76180B_AD_value_read(0, 0, &volts), ERR_AD_TIMEOUT);
    EXPECT_EQ(status_now(), 0) << "an earlier failed poll does not count";
    EXPECT_EQ(volts, 1.5f);
}

// ---- continuous sampling ----

TEST_F(Analog, SamplingStartSendsTheModeAndStopSendsEleven) {
    for (unsigned char mode = 0; mode <= 10; ++mode) {
        dqsim::clear_requests();
        EXPECT_EQ(DQ76180B_AD_integral_start(0, mode), 0);
        EXPECT_EQ(dqsim::sampling_mode(0), mode);
        const auto log = dqsim::requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].command, cmd::kSampling);
        EXPECT_EQ(log[0].in.ad_mode, mode);
        EXPECT_EQ(log[0].in.base_address, dqsim::default_base_address(0));
    }
    dqsim::clear_requests();
    EXPECT_EQ(DQ76180B_AD_integral_stop(0), 0);
    EXPECT_EQ(dqsim::sampling_mode(0), -1);
    const auto log = dqsim::requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, cmd::kSampling);
    EXPECT_EQ(log[0].in.ad_mode, 11);
}

// Mode 11 is what a stop sends, so a start that let it through would end sampling instead.
TEST_F(Analog, SamplingModeAboveTenIsRejected) {
    for (unsigned char mode : {11, 12, 255}) EXPECT_EQ(DQ76180B_AD_integral_start(0, mode), ERR_PARAMETER);
    EXPECT_TRUE(dqsim::requests().empty());
}

TEST_F(Analog, SampledTotalsAreScaledToTheMeanAndCutToSixteenBits) {
    // The total is divided by 50 x mode, or taken as it is in mode 0; the division drops the
    // remainder and the low 16 bits are kept. Mode 2 gives 25000 / 100 = 250, and mode 1 gives 49
    // / 50 = 0. In mode 3, 0xffffffff / 150 = 28633115, whose low 16 bits are 0xe81b.
    const struct { unsigned char mode; uint32_t total; unsigned short value; } cases[] = {
        {2, 25000, 250},   {0, 0x10000, 0},      {0, 0x1234abcd, 0xabcd}, {1, 49, 0},
        {10, 500 * 0xffffu, 0xffff}, {3, 0xffffffffu, 0xe81b},   {7, 350 * 0x8000u + 349, 0x8000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DQ76180B_AD_integral_start(0, c.mode), 0);
        dqsim::force_sampling_results(0, all(c.total));
        unsigned short values[24] = {};
        EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
        for (unsigned short value : values) EXPECT_EQ(value, c.value) << "mode " << int(c.mode) << " total " << c.total;
    }
}

TEST_F(Analog, FailingResultsRequestStillFillsAllChannels) {
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 0), 0);
    dqsim::force_sampling_results(0, all(0x1234));
    dqsim::inject(dqsim::Failure{cmd::kSamplingResults, -1, 0, 1});
    unsigned short values[24];
    // A fill that neither read can produce, so an element that was skipped would stand out.
    std::fill(std::begin(values), std::end(values), 0xaaaa);
    EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), -1);
    for (unsigned short value : values) EXPECT_EQ(value, 0) << "the record's zeroed fields";
    // The rule covered one request, so this read gets the forced totals; mode 0 passes them
    // through unscaled.
    EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    for (unsigned short value : values) EXPECT_EQ(value, 0x1234);
}

TEST_F(Analog, SamplingFunctionsLeaveStatusAlone) {
    unsigned short values[24];
    // Checked in both directions: successful sampling calls must not clear a stored -1, and
    // failing ones must not replace a stored 0.
    make_status_fail();
    EXPECT_EQ(DQ76180B_AD_integral_start(0, 4), 0);
    EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(DQ76180B_AD_integral_stop(0), 0);
    EXPECT_EQ(status_now(), -1);

    ASSERT_EQ(DQ76180B_AD_config_set(0, 0, 0), 0);
    ASSERT_EQ(status_now(), 0);
    // Two failures, since start and stop both send this command; the results request between them
    // has its own rule.
    dqsim::inject(dqsim::Failure{cmd::kSampling, -1, 0, 2});
    dqsim::inject(dqsim::Failure{cmd::kSamplingResults, -1, 0, 1});
    EXPECT_EQ(DQ76180B_AD_integral_start(0, 4), -1);
    EXPECT_EQ(DQ76180B_AD_integral_all_read(0, values), -1);
    EXPECT_EQ(DQ76180B_AD_integral_stop(0), -1);
    EXPECT_EQ(status_now(), 0);
}

// The scaling mode may change only after the driver has accepted the start. With mode 2 kept,
// 25000 / 100 = 250; had mode 5 been stored, the result would be 25000 / 250 = 100.
TEST_F(Analog, FailedStartKeepsThePreviousScaling) {
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 2), 0);
    dqsim::inject(dqsim::Failure{cmd::kSampling, -1, 0, 1});
    EXPECT_EQ(DQ76180B_AD_integral_start(0, 5), -1);
    dqsim::force_sampling_results(0, all(25000));
    unsigned short values[24] = {};
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(values[0], 250);
    // Stopping does not change the scaling of later reads either.
    ASSERT_EQ(DQ76180B_AD_integral_stop(0), 0);
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(values[23], 250);
}

class TwoCards : public CardTest {
    // Replaces the fixture's default setup with cards 0 and 1.
    dqsim::Setup setup() const override { return dqsim::cards({0, 1}); }
};

TEST_F(TwoCards, EachCardIsScaledByItsOwnMode) {
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 0), 0);
    ASSERT_EQ(DQ76180B_AD_integral_start(1, 10), 0);
    dqsim::force_sampling_results(0, all(1234));
    // Starting card 1 last would expose a shared mode: card 0 would then read 1234 / 500 = 2
    // instead of 1234.
    dqsim::force_sampling_results(1, all(500 * 77));
    unsigned short values[24] = {};
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(values[5], 1234);
    ASSERT_EQ(DQ76180B_AD_integral_all_read(1, values), 0);
    EXPECT_EQ(values[5], 77);
}

// ---- end to end on the simulated card ----

TEST_F(Analog, DcLevelReadsBackWithinOneCodeStep) {
    // These levels fall between codes, so unlike the exact cases above they can only be compared
    // to within a step. The 0.001 V level is about 3.3 steps in range 3.
    const struct { unsigned channel; unsigned char code; double level; } cases[] = {
        {0, 0, 1.2345}, {7, 1, -2.71828}, {13, 2, 7.77}, {23, 3, -9.1}, {15, 3, 0.001},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DQ76180B_AD_config_set(0, c.channel, c.code), 0);
        put_level(c.channel, c.level);
        float volts = 0;
        ASSERT_EQ(DQ76180B_AD_value_read(0, c.channel, &volts), 0);
        EXPECT_NEAR(volts, c.level, kStep[c.code]) << "channel " << c.channel;
    }
}

TEST_F(Analog, LevelsOutsideTheRangeReadAsItsEnds) {
    // Out-of-range input stops at the end codes and does not wrap: 6 V in range 0 reads as 0xffff,
    // and -7 V in range 1 as 0x8000, which is -5 V.
    const struct { unsigned char code; double level; float volts; } cases[] = {
        {0, -1.0, 0.0f}, {0, 6.0, 4.9999237060546875f}, {1, -7.0, -5.0f},
        {2, 12.0, 9.999847412109375f}, {3, 15.0, 9.99969482421875f}, {3, -15.0, -10.0f},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DQ76180B_AD_config_set(0, 3, c.code), 0);
        put_level(3, c.level);
        float volts = 0;
        ASSERT_EQ(DQ76180B_AD_value_read(0, 3, &volts), 0);
        EXPECT_EQ(volts, c.volts) << c.level << " V in range " << int(c.code);
    }
}

TEST_F(Analog, SamplingInModeTenGivesTheMeanOfTheSignal) {
    // The 500 conversions of one block span whole periods of both sines.
    ASSERT_EQ(DQ76180B_AD_config_set(0, 4, 2), 0);
    dqsim::set_signal(0, 4, dqsim::Signal{dqsim::Waveform::Sine, 2.0, 3.0, 100.0, 0.1});
    ASSERT_EQ(DQ76180B_AD_config_set(0, 9, 3), 0);
    dqsim::set_signal(0, 9, dqsim::Signal{dqsim::Waveform::Sine, 3.0, -4.0, 40.0, 0.0});
    ASSERT_EQ(DQ76180B_AD_config_set(0, 10, 255), 0);
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 10), 0);
    // Mode 10 divides by 500, so this advances by the 500 sample periods of one full block. A
    // shorter time would not complete it.
    dqsim::advance(10 * 50 * dqsim::kSamplePeriodNs);
    unsigned short values[24] = {};
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_NEAR(values[4] * kStep[2], 3.0, kStep[2]);
    // Range 3 codes are signed, so the unsigned result must be reinterpreted first; -4 V would
    // otherwise appear as about +16 V.
    EXPECT_NEAR(static_cast<int16_t>(values[9]) * kStep[3], -4.0, 2 * kStep[3]);
    EXPECT_EQ(values[10], 0) << "a stopped channel has no conversions";
}

TEST_F(Analog, SamplingInModeZeroGivesTheLatestCode) {
    ASSERT_EQ(DQ76180B_AD_config_set(0, 22, 1), 0);
    put_level(22, -2.5);
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 0), 0);
    // One sample period is enough, as mode 0 reports single conversions without averaging. In
    // range 1, -2.5 V is -16384, or 0xc000.
    dqsim::advance(dqsim::kSamplePeriodNs);
    unsigned short values[24] = {};
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(values[22], 0xc000);
    put_level(22, 1.25);
    // Lets sampling pick up the new level without a restart; 1.25 V is 8192, or 0x2000.
    dqsim::advance(dqsim::kSamplePeriodNs);
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    EXPECT_EQ(values[22], 0x2000);
}
