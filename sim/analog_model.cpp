// SPDX-License-Identifier: MIT
// The analog front end: 24 inputs fed by signal sources, converted through
// each channel's range into 16-bit codes by three group converters that run
// all the time, and the driver's continuous sampling of every channel.
#include <cerrno>
#include <cmath>
#include <random>
#include <string>

#include "replay.h"
#include "sim_analog.h"
#include "sim_core.h"

namespace dqsim {
namespace {

using namespace dq76180b;

constexpr unsigned kChannels = kAdChannels;
constexpr unsigned kGroups = 3;
constexpr unsigned kGroupSize = 8;
constexpr uint16_t kDataBase = 64;
constexpr uint16_t kConfigBase = 128;
constexpr uint16_t kDataReady = 176;
constexpr uint16_t kEnableBit = 0x8000;
constexpr uint16_t kRangeBits = 0x000c;
constexpr uint16_t kMaxSamplingMode = 10;
constexpr uint32_t kConversionsPerModeStep = 50;

// What the converter does with each value of the range bits 3-2.
struct Range {
    uint16_t bits;
    bool twos_complement;
    double full_scale;  // volts across the 65536 codes
};
constexpr Range kRanges[] = {
    {0x8, false, 5.0},   // 0 V to +5 V
    {0x0, true, 10.0},   // -5 V to +5 V
    {0xc, false, 10.0},  // 0 V to +10 V
    {0x4, true, 20.0},   // -10 V to +10 V
};

// Power-up configuration words: enabled, -10 V to +10 V, bit 7 and the
// channel's position field (position bits 0, 1, 2 wired to bits 6, 4, 5).
constexpr uint16_t kPowerUpConfig[kGroupSize] = {0x8084, 0x80c4, 0x8094, 0x80d4, 0x80a4, 0x80e4, 0x80b4, 0x80f4};

struct Channel {
    uint16_t config = 0;
    uint16_t data = 0;
    bool erred = false;  // its AnalogCard::errors entry is not none
    Signal signal;
};

struct Group {
    uint64_t remaining_ns = kConversionNs;  // until the running conversion ends
    bool held = false;
};

// The driver's continuous sampling: every channel converted once per sample
// period, summed over blocks of m x 50 conversions (one in mode 0).
struct Sampling {
    bool on = false;
    uint16_t mode = 0;
    uint32_t block = 1;        // conversions per reported value
    uint32_t in_block = 0;     // conversions summed so far in the running block
    uint64_t next_ns = 0;      // time of the next conversion
    uint32_t running[kChannels] = {};
    uint32_t reported[kChannels] = {};  // the latest complete block
};

struct AnalogCard {
    Channel channels[kChannels];
    Group groups[kGroups];
    uint16_t ready = 0;  // data-ready register: bit g for group g
    uint64_t last_ns = 0;
    Sampling sampling;
    bool forced = false;  // a test dictates the sampling results
    uint32_t forced_results[kChannels] = {};
    unsigned slot = 0;
    // Apart from the channels, which every conversion reads: most have none.
    AdError errors[kChannels];
};

AnalogCard state[kMaxSimCards];

// Apart from the cards' registers, which the request path reads: a
// generator is 2.5 KB that only noisy inputs touch.
struct Noise {
    std::mt19937_64 generator;
    std::normal_distribution<double> gauss;
};
Noise noise[kMaxSimCards];

// Signals that the demo shows on channels 0..7 until told otherwise: each
// moves visibly at a 100 ms refresh, stays inside +-10 V and keeps one sign,
// so the mean of every sampling mode is a plain mean of the codes.
const Signal kDemoSignals[8] = {
    {Waveform::Sine, 2.0, 2.5, 0.2, 0.0},    // 0.5 .. 4.5 V
    {Waveform::Sine, 1.5, -3.0, 0.3, 0.25},  // -4.5 .. -1.5 V
    {Waveform::Ramp, 2.0, 3.0, 0.1, 0.0},    // 1 .. 5 V, 10 s per ramp
    {Waveform::Sine, 3.0, 6.0, 0.1, 0.5},    // 3 .. 9 V
    {Waveform::Ramp, 4.0, -5.0, 0.25, 0.0},  // -9 .. -1 V
    {Waveform::Sine, 0.5, 1.0, 0.7, 0.0},    // 0.5 .. 1.5 V
    {Waveform::Sine, 4.0, -5.0, 0.15, 0.75}, // -9 .. -1 V
    {Waveform::Sine, 0.8, 8.5, 0.5, 0.1},    // 7.7 .. 9.3 V
};

constexpr bool is_word(const Access &a, uint16_t first, unsigned count) {
    return a.window == Window::Base && a.width == 2 && a.offset >= first && a.offset < first + 2 * count &&
           (a.offset - first) % 2 == 0;
}

constexpr double kTwoPi = 6.283185307179586;

double volts_at(const Signal &s, uint64_t ns) {
    const double cycles = s.frequency * (static_cast<double>(ns) * 1e-9) + s.phase;
    switch (s.waveform) {
    case Waveform::Sine: return s.offset + s.amplitude * std::sin(kTwoPi * cycles);
    case Waveform::Ramp: return s.offset + s.amplitude * (2.0 * (cycles - std::floor(cycles)) - 1.0);
    case Waveform::Dc: break;
    }
    return s.offset;
}

// The converter: the nearest code of the range, clipped at its ends.
uint16_t convert(uint16_t config, double volts) {
    const Range *range = &kRanges[0];
    for (const Range &r : kRanges)
        if (r.bits == (config & kRangeBits)) range = &r;
    const double lowest = range->twos_complement ? -32768.0 : 0.0;
    double code = std::floor(volts * 65536.0 / range->full_scale + 0.5);
    code = std::fmin(std::fmax(code, lowest), lowest + 65535.0);
    return static_cast<uint16_t>(static_cast<int32_t>(code));
}

bool enabled(const Channel &channel) { return channel.config & kEnableBit; }

// The level that reaches the converter: the signal through the channel's
// front-end error, one noise draw per conversion.
double input_volts(AnalogCard &card, const Channel &channel, uint64_t at) {
    const double volts = volts_at(channel.signal, at);
    if (!channel.erred) return volts;
    const AdError &e = card.errors[&channel - card.channels];
    if (e.noise == 0.0) return e.offset + e.gain * volts;
    Noise &n = noise[card.slot];
    return e.offset + e.gain * volts + e.noise * n.gauss(n.generator);
}

void set_error(AnalogCard &card, unsigned channel, const AdError &error) {
    card.errors[channel] = error;
    card.channels[channel].erred = error.any();
}

// A conversion of the group ends now: enabled channels get a new result.
void finish_conversion(AnalogCard &card, unsigned group, uint64_t now) {
    bool converted = false;
    for (unsigned ch = group * kGroupSize; ch < (group + 1) * kGroupSize; ++ch) {
        Channel &channel = card.channels[ch];
        if (!enabled(channel)) continue;  // a stopped channel converts nothing
        channel.data = convert(channel.config, input_volts(card, channel, now));
        converted = true;
    }
    if (converted && !card.groups[group].held) card.ready |= static_cast<uint16_t>(1u << group);
}

// The card's converters run for `elapsed` ns. Only the last conversion of a
// long stretch matters: each one overwrites the data registers.
void run_converters(AnalogCard &card, uint64_t elapsed, uint64_t now) {
    for (unsigned g = 0; g < kGroups; ++g) {
        Group &group = card.groups[g];
        if (elapsed < group.remaining_ns) {
            group.remaining_ns -= elapsed;
            continue;
        }
        finish_conversion(card, g, now);
        group.remaining_ns = kConversionNs - (elapsed - group.remaining_ns) % kConversionNs;
    }
}

uint32_t sample(AnalogCard &card, const Channel &channel, uint64_t at) {
    return enabled(channel) ? convert(channel.config, input_volts(card, channel, at)) : 0u;
}

void start_sampling(Sampling &sampling, uint16_t mode, uint64_t now) {
    sampling = Sampling{};
    sampling.on = true;
    sampling.mode = mode;
    sampling.block = mode == 0 ? 1 : mode * kConversionsPerModeStep;
    sampling.next_ns = now + kSamplePeriodNs;
}

// The driver sums the codes as the 16-bit words it reads from the card, so
// a block that crosses 0 V in a two's complement range has no plain mean.
void run_sampling(AnalogCard &card, uint64_t now) {
    Sampling &s = card.sampling;
    if (!s.on || now < s.next_ns) return;
    // After a long stretch (a stalled process, a test's big step) only the
    // latest two blocks can still be reported; skip whole blocks before them.
    const uint64_t block_ns = uint64_t{s.block} * kSamplePeriodNs;
    if (now - s.next_ns > 2 * block_ns) s.next_ns += ((now - s.next_ns) / block_ns - 1) * block_ns;
    for (; s.next_ns <= now; s.next_ns += kSamplePeriodNs) {
        for (unsigned ch = 0; ch < kChannels; ++ch) s.running[ch] += sample(card, card.channels[ch], s.next_ns);
        if (++s.in_block < s.block) continue;
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            s.reported[ch] = s.running[ch];
            s.running[ch] = 0;
        }
        s.in_block = 0;
    }
}

// What the driver reports per channel: in mode 0 the latest conversion, in
// mode m the sum of the latest complete block of m x 50 conversions; zero
// until there is one (a stopped channel converts nothing), and while
// sampling is off.
void sampling_results(const AnalogCard &card, CardRecord &record) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        if (card.forced)
            record.ad_results[ch] = card.forced_results[ch];
        else
            record.ad_results[ch] = card.sampling.on ? card.sampling.reported[ch] : 0u;
    }
}

// A replay's row in place of what the recorded channels sampled: the
// recorded code, or the code of the recorded volts in the channel's range,
// summed over the block as the converter's would be.
void replay_results(const SimCard &sim, const AnalogCard &card, CardRecord &record) {
    const Replay *replay = nullptr;
    const double *row = replay_row_locked(sim.placement.number, replay);
    if (row == nullptr) return;
    for (size_t i = 0; i < replay->channels.size(); ++i) {
        const Channel &channel = card.channels[replay->channels[i]];
        const uint32_t code = replay->codes ? static_cast<uint16_t>(row[i]) : convert(channel.config, row[i]);
        record.ad_results[replay->channels[i]] = enabled(channel) ? code * card.sampling.block : 0u;
    }
}

class AnalogModel : public DeviceModel {
public:
    void power_up(SimCard &sim) override {
        AnalogCard &card = state[sim.slot] = AnalogCard{};
        card.last_ns = clock_now();
        // Cards of one set-up draw different noise, the same in every run.
        card.slot = sim.slot;
        noise[sim.slot] = Noise{};
        noise[sim.slot].generator.seed(sim.settings.noise_seed ^ (0x9e3779b97f4a7c15ull * (sim.placement.number + 1ull)));
        // Every channel starts in the -10 V to +10 V range, enabled.
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            card.channels[ch].config = kPowerUpConfig[ch % kGroupSize];
            if (sim.settings.has_signal[ch]) card.channels[ch].signal = sim.settings.signal[ch];
            else if (ch < 8) card.channels[ch].signal = kDemoSignals[ch];
            set_error(card, ch, sim.settings.ad_error[ch]);
        }
    }

    bool read(SimCard &sim, const Access &a, uint16_t &value) override {
        AnalogCard &card = state[sim.slot];
        if (a.window == Window::Base && a.width == 2 && a.offset == kDataReady) {
            run_converters(card, kReadyPollNs, clock_now());
            value = card.ready;
            return true;
        }
        if (is_word(a, kDataBase, kChannels)) {
            const unsigned ch = (a.offset - kDataBase) / 2u;
            value = card.channels[ch].data;
            card.ready &= static_cast<uint16_t>(~(1u << (ch / kGroupSize)));
            return true;
        }
        return peek(sim, a, value);
    }

    bool write(SimCard &sim, const Access &a, uint16_t value) override {
        if (is_word(a, kConfigBase, kChannels)) return poke(sim, a, value);
        // The data and data-ready registers are read-only.
        return is_word(a, kDataBase, kChannels) || (a.window == Window::Base && a.width == 2 && a.offset == kDataReady);
    }

    bool peek(SimCard &sim, const Access &a, uint16_t &value) override {
        if (const uint16_t *reg = find(state[sim.slot], a)) {
            value = *reg;
            return true;
        }
        return false;
    }

    bool poke(SimCard &sim, const Access &a, uint16_t value) override {
        uint16_t *reg = find(state[sim.slot], a);
        if (reg == nullptr) return false;
        *reg = a.offset == kDataReady ? static_cast<uint16_t>(value & 0x7) : value;
        return true;
    }

    bool request(SimCard &sim, unsigned long command, CardRecord &record, int &result) override {
        AnalogCard &card = state[sim.slot];
        if (command == cmd::kSamplingResults) {
            sampling_results(card, record);
            if (card.sampling.on) replay_results(sim, card, record);
            result = 0;
            return true;
        }
        if (command != cmd::kSampling) return false;
        result = 0;
        if (record.ad_mode == kSamplingStop) {
            card.sampling.on = false;
        } else if (record.ad_mode <= kMaxSamplingMode) {
            start_sampling(card.sampling, record.ad_mode, clock_now());
        } else {
            errno = EINVAL;
            result = -1;
        }
        return true;
    }

    void advance(SimCard &sim, uint64_t now) override {
        AnalogCard &card = state[sim.slot];
        if (now > card.last_ns) run_converters(card, now - card.last_ns, now);
        card.last_ns = now;
        run_sampling(card, now);
    }

private:
    static uint16_t *find(AnalogCard &card, const Access &a) {
        if (is_word(a, kConfigBase, kChannels)) return &card.channels[(a.offset - kConfigBase) / 2u].config;
        if (is_word(a, kDataBase, kChannels)) return &card.channels[(a.offset - kDataBase) / 2u].data;
        if (a.window == Window::Base && a.width == 2 && a.offset == kDataReady) return &card.ready;
        return nullptr;
    }
};

AnalogModel &model = register_model<AnalogModel>();

AnalogCard &card_state(uint32_t number) {
    return state[card_for_control(number).slot];
}

}  // namespace

const char *signal_problem(const Signal &s) {
    if (!std::isfinite(s.amplitude) || !std::isfinite(s.offset) || !std::isfinite(s.frequency) ||
        !std::isfinite(s.phase))
        return "a number is not finite";
    if (s.waveform != Waveform::Dc && s.waveform != Waveform::Sine && s.waveform != Waveform::Ramp)
        return "no such waveform";
    if (s.frequency < 0.0) return "the frequency is negative";
    if (s.frequency > kMaxSignalHz) return "the frequency is above 1000000 Hz";
    return nullptr;
}

const char *ad_error_problem(const AdError &e) {
    if (!std::isfinite(e.gain) || !std::isfinite(e.offset) || !std::isfinite(e.noise)) return "a number is not finite";
    if (!(e.gain >= 0.5 && e.gain <= 2.0)) return "the gain is not 0.5 to 2";
    if (!(e.offset >= -10.0 && e.offset <= 10.0)) return "the offset is not -10 to +10 V";
    if (!(e.noise >= 0.0 && e.noise <= 10.0)) return "the noise is not 0 to 10 V RMS";
    return nullptr;
}

void set_ad_error(uint32_t card, unsigned channel, const AdError &error) {
    if (const char *problem = ad_error_problem(error)) refuse_control(std::string("error refused: ") + problem);
    SimLock lock;
    set_error(card_state(card), unit_for_control(channel, kChannels, "analog channel"), error);
}

AdError ad_error_of(uint32_t card, unsigned channel) {
    SimLock lock;
    return card_state(card).errors[unit_for_control(channel, kChannels, "analog channel")];
}

void set_signal(uint32_t card, unsigned channel, const Signal &signal) {
    if (const char *problem = signal_problem(signal)) refuse_control(std::string("signal refused: ") + problem);
    SimLock lock;
    card_state(card).channels[unit_for_control(channel, kChannels, "analog channel")].signal = signal;
}

Signal signal_of(uint32_t card, unsigned channel) {
    SimLock lock;
    return card_state(card).channels[unit_for_control(channel, kChannels, "analog channel")].signal;
}

void hold_data_ready(uint32_t card, unsigned group, bool held) {
    SimLock lock;
    AnalogCard &analog = card_state(card);
    group = unit_for_control(group, kGroups, "analog channel group");
    analog.groups[group].held = held;
    if (held) analog.ready &= static_cast<uint16_t>(~(1u << group));
}

void force_sampling_results(uint32_t card, const std::array<uint32_t, 24> &values) {
    SimLock lock;
    AnalogCard &analog = card_state(card);
    analog.forced = true;
    for (unsigned ch = 0; ch < kChannels; ++ch) analog.forced_results[ch] = values[ch];
}

void release_sampling_results(uint32_t card) {
    SimLock lock;
    card_state(card).forced = false;
}

int sampling_mode(uint32_t card) {
    SimLock lock;
    const AnalogCard &analog = card_state(card);
    return analog.sampling.on ? analog.sampling.mode : -1;
}

}  // namespace dqsim
