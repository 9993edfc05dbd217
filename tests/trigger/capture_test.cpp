// SPDX-License-Identifier: MIT
// Captures on made-up rows, one column unless a case needs more, the rows'
// times 1 ms apart on a manual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "trigger.h"

using namespace dq76180b::trigger;

namespace {

constexpr double kStep = 0.001;

// Feeds `signal` from row `first` on until a capture completes: the index
// of the row that completed it, or -1.
long feed_until_complete(Capture &capture, const std::vector<double> &signal, size_t first = 0) {
    for (size_t i = first; i < signal.size(); ++i)
        if (capture.feed(static_cast<double>(i) * kStep, &signal[i]) == Fed::complete) return static_cast<long>(i);
    return -1;
}

// The rows of a capture's one column.
std::vector<double> held(const Capture &capture) {
    std::vector<double> values;
    for (size_t i = 0; i < capture.rows(); ++i) values.push_back(capture.row(i)[0]);
    return values;
}

struct SlopeCase {
    const char *name;
    Slope slope;
    double hysteresis;
    std::vector<double> signal;
    std::vector<size_t> fired;  // the rows that trigger, in order
};
// Named in the test list by its name, not by its bytes.
void PrintTo(const SlopeCase &c, std::ostream *out) {
    *out << c.name;
}


class Slopes : public ::testing::TestWithParam<SlopeCase> {};

TEST_P(Slopes, FireOnTheRowsOfTheirCrossings) {
    const SlopeCase &c = GetParam();
    Settings settings;
    settings.slope = c.slope;
    settings.hysteresis = c.hysteresis;
    settings.level = 0;
    Capture capture(settings, 1, 16);
    std::vector<size_t> fired;
    for (size_t i = 0; i < c.signal.size(); ++i)
        if (capture.feed(static_cast<double>(i) * kStep, &c.signal[i]) == Fed::complete) {
            ASSERT_EQ(capture.rows(), 1u);
            EXPECT_EQ(capture.row(0)[0], c.signal[i]);
            EXPECT_FALSE(capture.forced());
            fired.push_back(i);
        }
    EXPECT_EQ(fired, c.fired);
}

// Noise of +-0.05 about the level on the way: with hysteresis 0.1 only the
// real crossings fire, without it every wiggle does.
const std::vector<double> kNoisyRise = {-1, -0.5, -0.04, 0.03, -0.02, 0.04, 0.5, 1, 0.5, 0.02, -0.03, 0.01, -0.5, -1};

INSTANTIATE_TEST_SUITE_P(
    Level, Slopes,
    ::testing::Values(SlopeCase{"rising", Slope::rising, 0, {-1, 1, -1, 1}, {1, 3}},
                      SlopeCase{"falling", Slope::falling, 0, {-1, 1, -1, 1}, {2}},
                      SlopeCase{"either", Slope::either, 0, {-1, 1, -1, 1}, {1, 2, 3}},
                      // Starting above the level is no rising crossing.
                      SlopeCase{"rising_from_above", Slope::rising, 0, {1, 2, -1, 0}, {3}},
                      SlopeCase{"rising_noise_no_hysteresis", Slope::rising, 0, kNoisyRise, {3, 5, 11}},
                      SlopeCase{"rising_noise_hysteresis", Slope::rising, 0.1, kNoisyRise, {3}},
                      SlopeCase{"falling_noise_hysteresis", Slope::falling, 0.1, kNoisyRise, {10}},
                      SlopeCase{"either_noise_hysteresis", Slope::either, 0.1, kNoisyRise, {3, 10}}),
    [](const ::testing::TestParamInfo<SlopeCase> &info) { return std::string(info.param.name); });

struct EdgeCase {
    const char *name;
    Slope slope;
    std::vector<double> port;  // the port's lines as one whole number
    std::vector<size_t> fired;
};
// Named in the test list by its name, not by its bytes.
void PrintTo(const EdgeCase &c, std::ostream *out) {
    *out << c.name;
}


class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, FireOnTheirLinesChange) {
    const EdgeCase &c = GetParam();
    Settings settings;
    settings.kind = Kind::edge;
    settings.column = 1;
    settings.bit = 2;
    settings.slope = c.slope;
    Capture capture(settings, 2, 16);
    std::vector<size_t> fired;
    for (size_t i = 0; i < c.port.size(); ++i) {
        const double row[2] = {0, c.port[i]};
        if (capture.feed(static_cast<double>(i) * kStep, row) == Fed::complete) fired.push_back(i);
    }
    EXPECT_EQ(fired, c.fired);
}

// Line 2 (value 4) goes up at row 2 and down at row 5; line 0 toggles all along.
const std::vector<double> kPort = {0, 1, 4, 5, 4, 1, 0, 1};

INSTANTIATE_TEST_SUITE_P(Ttl, Edges,
                         ::testing::Values(EdgeCase{"rising", Slope::rising, kPort, {2}},
                                           EdgeCase{"falling", Slope::falling, kPort, {5}},
                                           EdgeCase{"either", Slope::either, kPort, {2, 5}},
                                           // A first row already high is no edge.
                                           EdgeCase{"high_at_start", Slope::rising, {4, 4, 0, 4}, {3}}),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

// A ramp from -N through 0: the crossing at row `crossing`.
std::vector<double> ramp(size_t rows, size_t crossing) {
    std::vector<double> values;
    for (size_t i = 0; i < rows; ++i) values.push_back(static_cast<double>(i) - static_cast<double>(crossing));
    return values;
}

struct WindowCase {
    size_t pre, post, crossing;
    size_t trigger_row;  // where the trigger is taken
};
void PrintTo(const WindowCase &c, std::ostream *out) {
    *out << "pre " << c.pre << ", post " << c.post << ", crossing at " << c.crossing;
}


class Windows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Windows, HoldThePreAndPostRowsAroundTheTrigger) {
    const WindowCase &c = GetParam();
    Settings settings;
    settings.pre = c.pre;
    settings.post = c.post;
    settings.level = 0.5;
    settings.mode = Mode::single;
    Capture capture(settings, 1, 64);
    // A falling start arms the rising slope; the ring fills as it goes.
    std::vector<double> signal = ramp(c.crossing + c.post + 5, c.crossing);
    signal[0] = -100;
    const long end = feed_until_complete(capture, signal);
    ASSERT_EQ(end, static_cast<long>(c.trigger_row + c.post));
    ASSERT_EQ(capture.rows(), c.pre + 1 + c.post);
    ASSERT_EQ(capture.trigger_index(), c.pre);
    const std::vector<double> values = held(capture);
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t source = c.trigger_row - c.pre + i;
        EXPECT_EQ(values[i], signal[source]) << "row " << i;
        EXPECT_DOUBLE_EQ(capture.time(i), static_cast<double>(source) * kStep);
    }
    // Single: nothing more.
    EXPECT_EQ(capture.feed(1, &signal[0]), Fed::done);
}

INSTANTIATE_TEST_SUITE_P(Counts, Windows,
                         ::testing::Values(WindowCase{0, 0, 5, 6}, WindowCase{3, 0, 10, 11}, WindowCase{0, 4, 5, 6},
                                           WindowCase{5, 5, 20, 21},
                                           // The ring wraps several times before the trigger.
                                           WindowCase{3, 2, 40, 41}));

TEST(Windows, ACrossingBeforeThePreRowsIsPassedOver) {
    Settings settings;
    settings.pre = 8;
    Capture capture(settings, 1, 64);
    const std::vector<double> signal = {-1, 1, -1, 1, -1, -1, -1, -1, -1, 1};
    EXPECT_EQ(feed_until_complete(capture, signal), 9);
    EXPECT_EQ(capture.trigger_index(), 8u);
}

TEST(Bounds, RefuseWhatTheBufferCannotHold) {
    Settings settings;
    settings.pre = 10;
    settings.post = 5;
    EXPECT_NO_THROW(Capture(settings, 2, 16));
    EXPECT_THROW(Capture(settings, 2, 15), std::length_error);
    EXPECT_EQ(Capture::max_pre(5, 16), 10u);
    settings.pre = SIZE_MAX;
    EXPECT_THROW(Capture(settings, 2, 16), std::length_error);
    settings.pre = 0;
    settings.column = 2;
    EXPECT_THROW(Capture(settings, 2, 16), std::invalid_argument);
    settings.column = 0;
    settings.hysteresis = -0.1;
    EXPECT_THROW(Capture(settings, 2, 16), std::invalid_argument);
}

// A square wave of period 10 rows rising at rows 5, 15, 25, ...
std::vector<double> square(size_t rows) {
    std::vector<double> values;
    for (size_t i = 0; i < rows; ++i) values.push_back(i % 10 >= 5 ? 1 : -1);
    return values;
}

struct HoldoffCase {
    const char *name;
    uint64_t rows;
    double seconds;
    std::vector<size_t> triggers;
};
// Named in the test list by its name, not by its bytes.
void PrintTo(const HoldoffCase &c, std::ostream *out) {
    *out << c.name;
}


class Holdoffs : public ::testing::TestWithParam<HoldoffCase> {};

TEST_P(Holdoffs, PassOverTheTriggersTheyCover) {
    const HoldoffCase &c = GetParam();
    Settings settings;
    settings.holdoff_rows = c.rows;
    settings.holdoff_s = c.seconds;
    Capture capture(settings, 1, 4);
    const std::vector<double> signal = square(50);
    std::vector<size_t> triggers;
    for (size_t i = 0; i < signal.size(); ++i)
        if (capture.feed(static_cast<double>(i) * kStep, &signal[i]) == Fed::complete) triggers.push_back(i);
    EXPECT_EQ(triggers, c.triggers);
}

INSTANTIATE_TEST_SUITE_P(Rows, Holdoffs,
                         ::testing::Values(HoldoffCase{"none", 0, 0, {5, 15, 25, 35, 45}},
                                           HoldoffCase{"rows_10", 10, 0, {5, 15, 25, 35, 45}},
                                           HoldoffCase{"rows_11", 11, 0, {5, 25, 45}},
                                           HoldoffCase{"time_15ms", 0, 0.015, {5, 25, 45}},
                                           HoldoffCase{"time_25ms", 0, 0.025, {5, 35}}),
                         [](const ::testing::TestParamInfo<HoldoffCase> &info) { return std::string(info.param.name); });

TEST(Auto, CapturesWithoutATriggerOnceTheTimeoutPasses) {
    Settings settings;
    settings.mode = Mode::automatic;
    settings.timeout_s = 0.0095;
    settings.pre = 2;
    settings.post = 1;
    Capture capture(settings, 1, 8);
    const double flat = -1;
    // 1 ms rows from 0: forced at row 10, the first past 9.5 ms,, complete a row later.
    long end = -1;
    for (int i = 0; i < 30 && end < 0; ++i)
        if (capture.feed(i * kStep, &flat) == Fed::complete) end = i;
    EXPECT_EQ(end, 11);
    EXPECT_TRUE(capture.forced());
    EXPECT_EQ(capture.trigger_index(), 2u);
    EXPECT_DOUBLE_EQ(capture.time(2), 0.010);
    // A trigger before the timeout is a real one; the timeout counts from the re-arm.
    const double rise = 1;
    EXPECT_EQ(capture.feed(0.012, &flat), Fed::waiting);
    EXPECT_EQ(capture.feed(0.013, &flat), Fed::waiting);
    EXPECT_EQ(capture.feed(0.014, &rise), Fed::collecting);
    EXPECT_EQ(capture.feed(0.015, &rise), Fed::complete);
    EXPECT_FALSE(capture.forced());
}

TEST(Normal, WaitsWithoutEnd) {
    Settings settings;
    settings.mode = Mode::normal;
    settings.timeout_s = 0.001;  // auto's alone
    Capture capture(settings, 1, 8);
    const double flat = -1;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(capture.feed(i * kStep, &flat), Fed::waiting);
}

TEST(Event, FiresAtTheNextRowOnceReady) {
    Settings settings;
    settings.kind = Kind::event;
    settings.pre = 2;
    Capture capture(settings, 1, 8);
    const double value = 0;
    capture.raise_event();
    // Raised before the pre rows are in: kept until they are.
    EXPECT_EQ(capture.feed(0, &value), Fed::waiting);
    EXPECT_EQ(capture.feed(kStep, &value), Fed::waiting);
    EXPECT_EQ(capture.feed(2 * kStep, &value), Fed::complete);
    EXPECT_EQ(capture.trigger_index(), 2u);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(capture.feed(i * kStep, &value), Fed::waiting);
}

TEST(Cancel, EndsTheCaptureAtTheNextRowKeepingTheRowsSoFar) {
    Settings settings;
    settings.pre = 3;
    settings.post = 10;
    Capture capture(settings, 1, 32);
    const std::vector<double> signal = ramp(8, 4);
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_NE(capture.feed(static_cast<double>(i) * kStep, &signal[i]), Fed::complete);
    capture.cancel();
    EXPECT_EQ(capture.feed(1, &signal[0]), Fed::cancelled);
    EXPECT_EQ(capture.feed(2, &signal[0]), Fed::cancelled);
    // Three before the trigger at row 4 (value 0), and rows 5 to 7 after it.
    EXPECT_EQ(held(capture), (std::vector<double>{-3, -2, -1, 0, 1, 2, 3}));
    EXPECT_EQ(capture.trigger_index(), 3u);
}

}  // namespace
