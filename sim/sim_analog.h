// SPDX-License-Identifier: MIT
// Test controls of the simulated analog front end: the signal on each input
// channel and the data-ready behaviour of the three channel groups.
#pragma once

#include <array>
#include <cstdint>

namespace dqsim {

enum class Waveform { Dc, Sine, Ramp };

// The voltage on an input, as a function of simulated time t (seconds):
//   Dc:   offset
//   Sine: offset + amplitude * sin(2 pi (frequency * t + phase))
//   Ramp: rises linearly from offset - amplitude to offset + amplitude once
//         per period, then falls back at once (a sawtooth)
struct Signal {
    Waveform waveform = Waveform::Dc;
    double amplitude = 0.0;  // volts
    double offset = 0.0;     // volts
    double frequency = 0.0;  // hertz
    double phase = 0.0;      // fraction of a period at t = 0
};

inline Signal dc(double volts) { return Signal{Waveform::Dc, 0.0, volts, 0.0, 0.0}; }

// What an input's front end does to the signal before the range converts it:
// offset + gain * signal, plus gaussian noise of this RMS at each conversion.
// The default changes nothing.
struct AdError {
    double gain = 1.0;
    double offset = 0.0;  // volts
    double noise = 0.0;   // volts RMS
    bool any() const { return gain != 1.0 || offset != 0.0 || noise != 0.0; }
};
// An error's bounds: a gain 0.5 to 2, an offset -10 V to +10 V, noise 0 to
// 10 V RMS. Why an error is out of them, or nullptr.
const char *ad_error_problem(const AdError &error);

// A source takes any finite level (a channel clips what its range cannot
// convert) and a frequency from 0 up to this: far above what conversions
// 10 us apart can show, and low enough that the phase never overflows.
constexpr double kMaxSignalHz = 1e6;
// Why a signal cannot feed an input (a non-finite number, a negative or too
// high frequency), or nullptr when it can.
const char *signal_problem(const Signal &signal);

// A conversion of a group takes this long; the groups convert all the time.
constexpr uint64_t kConversionNs = 10000;
// Every read of the data-ready register takes this much of the card's time,
// so a conversion ends after a few polls even while a test holds the clock.
constexpr uint64_t kReadyPollNs = 1000;
// Continuous sampling converts every channel once per period (10 kHz).
constexpr uint64_t kSamplePeriodNs = 100000;

// Cards are named by their card number; channels 0..23, groups 0..2. A
// channel or group out of range, or a signal with a problem, ends the process
// with a message: the test is wrong.
void set_signal(uint32_t card, unsigned channel, const Signal &signal);
Signal signal_of(uint32_t card, unsigned channel);
// Until the next reset; the noise comes from the card's seeded generator.
void set_ad_error(uint32_t card, unsigned channel, const AdError &error);
AdError ad_error_of(uint32_t card, unsigned channel);
// A held group never reports a new result (its data-ready bit stays 0).
void hold_data_ready(uint32_t card, unsigned group, bool held = true);
// The continuous-sampling mode the card runs, or -1 when it is stopped.
int sampling_mode(uint32_t card);
// From now on the sampling-results request reports exactly these 24 values,
// whatever the card samples, until released (or the next reset).
void force_sampling_results(uint32_t card, const std::array<uint32_t, 24> &values);
void release_sampling_results(uint32_t card);

}  // namespace dqsim
