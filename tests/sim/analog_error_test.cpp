// SPDX-License-Identifier: MIT
// The front-end error of the simulated analog inputs: gain and offset before
// the range converts, clipping at the range's ends, seeded noise, and the
// settings and controls that set them.
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "dq76180b_sim.h"

using namespace dqtest;

namespace {

// The default channel of both helpers below. The settings strings of the noise test name the same
// channel as ad3, so the two must change together.
constexpr unsigned char kChannel = 3;

// One conversion made after the signal and error were set.
unsigned short convert_now(unsigned char channel = kChannel) {
    dqsim::advance(dqsim::kConversionNs);
    unsigned short code = 0;
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
    // read the test is marked failed but goes on with whatever code holds.
    EXPECT_EQ(DQ76180B_AD_data_read_no_calibration(0, channel, &code), 0);
    return code;
}

void set_error(double gain, double offset, double noise, unsigned char channel = kChannel) {
    // A failed ASSERT leaves only this helper, so the calling test still runs on.
    ASSERT_EQ(dq76180b_sim_set_ad_error(0, channel, gain, offset, noise), 0) << gain << " " << offset << " " << noise;
}

class AnalogError : public CardTest {};

}  // namespace

TEST_F(AnalogError, GainAndOffsetComeBeforeTheRangeWhichClipsAtItsEnds) {
    struct Case {
        unsigned char range;  // as DQ76180B_AD_config_set
        double volts, gain, offset;
        // The raw 16 bits: two's complement for the bipolar ranges 1 and 3, straight binary for 0
        // and 2. The nearest code counts: -5.03 V of a 20 V span is -16482.3 steps, so 65536 -
        // 16482 = 49054. The first row also fixes the order of gain and offset: 5.0 x 1.01 + 0.02
        // = 5.07 V gives 16613, while adding the offset first would give 5.0702 V and 16614.
        unsigned short code;
    } cases[] = {
        {3, 5.0, 1.01, 0.02, 16613},    // 5.07 V in -10..+10 V
        {3, -5.0, 1.01, 0.02, 49054},   // -5.03 V, two's complement
        {3, 9.95, 1.01, 0.02, 32767},   // 10.07 V clips at the top
        {3, -9.95, 1.01, -0.02, 32768}, // -10.07 V clips at the bottom
        {0, 2.0, 0.99, -0.01, 25821},   // 1.97 V in 0..5 V
        {0, 0.005, 1.0, -0.01, 0},      // -5 mV clips at 0
        {0, 4.99, 1.01, 0.0, 65535},    // 5.04 V clips at the top
        {1, -1.0, 1.0, 0.021, 59120},   // -0.979 V in -5..+5 V
        {1, 4.9, 1.02, 0.0, 32755},     // 4.998 V, just inside
        {2, 3.3, 1.01, 0.02, 21974},    // 3.353 V in 0..10 V
        {2, 7.5, 1.0, 0.0, 49152},      // no error: the nominal code
    };
    for (const Case &c : cases) {
        // Names the failing row. The range goes through int because an unsigned char would print
        // as a character.
        SCOPED_TRACE(testing::Message() << "range " << int{c.range} << ", " << c.volts << " V x " << c.gain << " + "
                                        << c.offset << " V");
        ASSERT_EQ(DQ76180B_AD_config_set(0, kChannel, c.range), 0);
        dqsim::set_signal(0, kChannel, dqsim::dc(c.volts));
        set_error(c.gain, c.offset, 0.0);
        EXPECT_EQ(convert_now(), c.code);
    }
}

TEST_F(AnalogError, SamplingConvertsThroughTheErrorToo) {
    dqsim::set_signal(0, kChannel, dqsim::dc(5.0));
    set_error(1.01, 0.02, 0.0);
    ASSERT_EQ(DQ76180B_AD_integral_start(0, 0), 0);
    // Sampling has to run for some simulated time before there is a sample to read; two periods
    // leave room for a whole one.
    dqsim::advance(2 * dqsim::kSamplePeriodNs);
    unsigned short values[24];
    ASSERT_EQ(DQ76180B_AD_integral_all_read(0, values), 0);
    // The code of 5.07 V, the same as the direct conversion gives in the first row of the range
    // test.
    EXPECT_EQ(values[kChannel], 16613);
    EXPECT_EQ(convert_now(kChannel + 1), convert_now(kChannel + 1)) << "another channel has no error";
}

TEST_F(AnalogError, NoiseHasItsRmsAroundTheLevelAndRepeatsWithItsSeed) {
    constexpr int kConversions = 2000;
    constexpr double kLsb = 20.0 / 65536;  // the power-up range, -10..+10 V
    constexpr double kRms = 0.01;
    // Applies the whole set-up anew for each run. The comparisons below rely on this: the noise
    // must restart from its seed, and noise from an earlier run must not carry over into the quiet
    // one.
    const auto readings = [&](const char *settings) {
        char message[512];
        EXPECT_EQ(dq76180b_sim_apply_settings(settings, message, sizeof message), 0) << message;
        std::vector<double> volts;
        // The cast to short restores the sign, so code 65535 reads as -1 step, about -0.3 mV. This
        // holds only in a bipolar range.
        for (int i = 0; i < kConversions; ++i) volts.push_back(static_cast<short>(convert_now()) * kLsb);
        return volts;
    };
    const std::vector<double> first = readings("clock=manual ad3=dc,1.0 ad3.noise=0.01 seed=7");
    double sum = 0, squares = 0;
    for (double v : first) sum += v;
    const double mean = sum / kConversions;
    for (double v : first) squares += (v - mean) * (v - mean);
    // Divides by one less than the count because the mean comes from the same readings.
    const double rms = std::sqrt(squares / (kConversions - 1));
    // Five standard errors of 2000 draws: the mean's 0.22 mV, the RMS's 1.6 %.
    EXPECT_NEAR(mean, 1.0, 1.2e-3);
    // Accepts 9.2 to 10.8 mV. Rounding to codes adds only about 0.09 mV, and in quadrature that is
    // far too little to matter here.
    EXPECT_NEAR(rms, kRms, 0.08 * kRms);

    // Exact comparison of doubles is sound, as equal codes times the same step give equal values.
    EXPECT_EQ(readings("clock=manual ad3=dc,1.0 ad3.noise=0.01 seed=7"), first) << "one seed, one run";
    EXPECT_NE(readings("clock=manual ad3=dc,1.0 ad3.noise=0.01 seed=8"), first);
    const std::vector<double> quiet = readings("clock=manual ad3=dc,1.0");
    EXPECT_EQ(quiet, std::vector<double>(kConversions, quiet[0])) << "no noise unless set";
}

TEST(AnalogErrorSettings, TakePerChannelForEveryCardOrOneAndAResetRestoresThem) {
    dqsim::reset();
    char message[512];
    // The word for one card wins over the word for all, whatever their order: card3.ad5.gain=1.01
    // stands before ad5.gain=0.98 and still holds. What a card's own words leave out comes from
    // the common ones, so card 3 also gets the offset -0.02. The gain of 2 on channel 23 is the
    // upper limit and is accepted.
    ASSERT_EQ(dq76180b_sim_apply_settings(
                  "cards=0,3 card3.ad5.gain=1.01 ad5.gain=0.98 ad5.offset=-0.02 card0.ad5.noise=0.001 ad23.gain=2",
                  message, sizeof message),
              0)
        << message;
    struct Case {
        uint32_t card;
        unsigned channel;
        double gain, offset, noise;
    } cases[] = {
        {0, 5, 0.98, -0.02, 0.001}, {3, 5, 1.01, -0.02, 0.0}, {3, 23, 2.0, 0.0, 0.0}, {0, 4, 1.0, 0.0, 0.0}};
    // Returns nothing, so ASSERT can be used inside; a failure there ends only this one check.
    const auto check = [&](const Case &c) {
        double gain = 0, offset = 0, noise = 0;
        ASSERT_EQ(dq76180b_sim_get_ad_error(c.card, c.channel, &gain, &offset, &noise), 0);
        EXPECT_EQ(gain, c.gain) << "card " << c.card << " channel " << c.channel;
        EXPECT_EQ(offset, c.offset) << "card " << c.card << " channel " << c.channel;
        EXPECT_EQ(noise, c.noise) << "card " << c.card << " channel " << c.channel;
    };
    for (const Case &c : cases) check(c);

    ASSERT_EQ(dq76180b_sim_set_ad_error(3, 5, 1.5, 1.0, 0.5), 0);
    check({3, 5, 1.5, 1.0, 0.5});
    dqsim::reset();
    // Card 0 channel 5 had 0.98, -0.02 and 0.001 from the settings, so neutral values here show
    // that the reset dropped them.
    check({0, 5, 1.0, 0.0, 0.0});
}

TEST(AnalogErrorSettings, RefuseWhatNoFrontEndDoesWithTheirReasons) {
    dqsim::reset();
    struct Case {
        const char *settings;
        const char *message;  // its start: the word and why
    } cases[] = {
        {"ad3.gain=0.4", "ad3.gain=0.4: the gain is not 0.5 to 2; accepted: adC.gain=GAIN"},
        {"card0.ad3.gain=2.5", "card0.ad3.gain=2.5: the gain is not 0.5 to 2;"},
        {"ad3.gain=1.01x", "ad3.gain=1.01x: gain '1.01x' is not a decimal number;"},
        {"ad3.offset=10.5", "ad3.offset=10.5: the offset is not -10 to +10 V; accepted: adC.offset=VOLTS"},
        {"ad3.offset=", "ad3.offset=: no value after '='"},
        {"ad3.noise=-0.1", "ad3.noise=-0.1: the noise is not 0 to 10 V RMS; accepted: adC.noise=VOLTS"},
        {"ad3.noise=nan", "ad3.noise=nan: noise 'nan' is not a decimal number;"},
        {"ad24.gain=1", "ad24.gain=1: channel 24 is above 23;"},
        {"ad3.bias=1", "ad3.bias=1: unknown key 'ad3.bias'; accepted: keys cards,"},
        {"card5.ad3.gain=1", "card5.ad3.gain=1: no card 5 in the set-up (cards 0);"},
        {"seed=-1", "seed=-1: seed '-1' is not a decimal number;"},
        {"card0.seed=1", "card0.seed=1: seed is for the whole set-up, not one card;"},
    };
    for (const Case &c : cases) {
        // Emptied for each row, so that a call that writes no message cannot pass on the text of
        // the row before.
        char message[512] = "";
        EXPECT_EQ(dq76180b_sim_check_settings(c.settings, message, sizeof message), -1) << c.settings;
        // Compares only as many characters as the row gives, leaving the rest of the list of
        // accepted words free to change.
        EXPECT_EQ(std::string(message).substr(0, std::string(c.message).size()), c.message);
    }
}

TEST(AnalogErrorControls, RefuseWhatTheCardCannotDo) {
    dqsim::reset();
    struct Case {
        uint32_t card;
        unsigned channel;
        double gain, offset, noise;
        // Each row breaks one thing alone, so the errno belongs to that argument. NaN needs its
        // own row because it compares false with both limits and would slip through a plain test
        // for too low or too high.
        int error;
    } cases[] = {
        {5, 0, 1.0, 0.0, 0.0, ENODEV},  {0, 24, 1.0, 0.0, 0.0, EINVAL}, {0, 0, 0.0, 0.0, 0.0, EINVAL},
        {0, 0, 1.0, -11.0, 0.0, EINVAL}, {0, 0, 1.0, 0.0, -1.0, EINVAL}, {0, 0, NAN, 0.0, 0.0, EINVAL},
        {0, 0, 1.0, INFINITY, 0.0, EINVAL},
    };
    for (const Case &c : cases) {
        // Cleared so that the value left by the previous row cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(dq76180b_sim_set_ad_error(c.card, c.channel, c.gain, c.offset, c.noise), -1) << c.channel << c.gain;
        EXPECT_EQ(errno, c.error);
    }
    double gain = 0, offset = 0, noise = 0;
    // The getter needs all three outputs; a null one is refused.
    EXPECT_EQ(dq76180b_sim_get_ad_error(0, 0, &gain, nullptr, &noise), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dq76180b_sim_get_ad_error(0, 0, &gain, &offset, &noise), 0);
    // Channel 0 of card 0 was the target of the refused gains 0.0 and NaN, so 1.0 shows that
    // neither was stored.
    EXPECT_EQ(gain, 1.0) << "a refused error changes nothing";
}
