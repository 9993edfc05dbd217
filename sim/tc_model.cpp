// SPDX-License-Identifier: MIT
// The card's two timer/counter channels, on the simulator's clock.
//
// Each channel has a block of word registers in the base window, 32 bytes
// apart (channel 0 at 0..20, channel 1 at 32..52):
//   0 control (bit 0 runs)  2 mode  4 input control  6 output control
//   8 retrigger  10/12 preset low/high (PWM: duty/period)  14/16 count
//   low/high (writing 1 to 16 loads the count)  18 pulse width  20 quadrature.
// Offsets 22 and 54 belong to the interrupt part of the card.
//
// Counts are 32 bits and count up from the loaded value; passing
// 0xffffffff is the end of the count (mode 3 counts down, and passing 0
// ends it). At the end a one-cycle channel (retrigger 0) holds 0 until it is
// loaded again; an auto-reload channel (retrigger 1) goes on from the
// preset. Time is computed from the clock, never stepped tick by tick.
#include <algorithm>

#include "card_lines.h"
#include "sim_tc.h"

namespace dqsim {
namespace {

constexpr unsigned kChannels = 2;
constexpr uint16_t kBlockStride = 32;
constexpr uint64_t kWrap = uint64_t{1} << 32;

enum Reg : unsigned {
    kControl, kMode, kInput, kOutput, kRetrigger, kPresetLow, kPresetHigh, kCountLow, kCountHigh, kPulseWidth,
    kQuadrature, kRegisters
};

enum Mode : uint16_t { kTimer = 0, kCounter = 1, kDownCounter = 3, kPwm = 4, kQuadratureCounter = 8 };
enum TiMode : uint16_t { kNoGate = 0, kGated = 1, kEdgeStart = 2 };
enum ToMode : uint16_t { kPulse = 1, kLevel = 2, kToggle = 4 };

constexpr uint16_t kLoad = 1;

struct Channel {
    uint16_t reg[kRegisters];
    uint32_t count;
    uint16_t latched_low;  // low half kept by a read of the high half
    bool latched;
    uint64_t last_ns;       // the channel has run up to this time
    uint64_t partial_ns;    // part of a timer tick already gone by
    uint64_t pwm_origin_ns; // start of the first PWM period
    bool done;              // a one-cycle count has ended
    bool started;           // an edge-start channel saw its start edge
    bool out_state;         // level and toggle outputs
    uint64_t pulse_end_ns;  // a pulse output is active until then
    uint64_t events;
};

// What one step of a channel produced.
struct Step {
    uint64_t events = 0;
    bool pulsed = false;  // its output went through at least one whole pulse
};

Channel channels[kMaxSimCards][kChannels];

bool runs(const Channel &c) { return c.reg[kControl] & 1; }
uint16_t ti_mode(const Channel &c) { return c.reg[kInput] & 3; }
bool gate_inverted(const Channel &c) { return c.reg[kInput] & 4; }
bool counts_falling_edges(const Channel &c) { return c.reg[kInput] & 8; }
uint16_t to_mode(const Channel &c) { return c.reg[kOutput] & 7; }
bool output_inverted(const Channel &c) { return c.reg[kOutput] & 8; }
bool auto_reload(const Channel &c) { return c.reg[kRetrigger] & 1; }
uint32_t preset(const Channel &c) { return uint32_t{c.reg[kPresetHigh]} << 16 | c.reg[kPresetLow]; }
bool counts_events(const Channel &c) { return c.reg[kMode] == kCounter || c.reg[kMode] == kDownCounter; }
bool has_to_output(const Channel &c) { return c.reg[kMode] == kTimer || counts_events(c); }

bool line(const SimCard &card, unsigned n) {
    return ttl_line_levels(card, 0) >> n & 1;
}

// Whether the Ti gate lets a timer or counter count now.
bool gate_open(const SimCard &card, unsigned ch, const Channel &c) {
    switch (ti_mode(c)) {
    case kGated: return line(card, tc_gate_line(ch)) != gate_inverted(c);
    case kEdgeStart: return c.started;
    default: return true;
    }
}

// Counts n steps up (or down) and returns how often the end was passed;
// `after` gets the steps made since the last end.
uint64_t count_by(Channel &c, uint64_t n, bool down, uint64_t &after) {
    const uint64_t to_end = down ? uint64_t{c.count} + 1 : kWrap - c.count;
    if (n < to_end) {
        c.count = static_cast<uint32_t>(down ? c.count - n : c.count + n);
        return 0;
    }
    after = n - to_end;
    if (!auto_reload(c)) {
        c.count = 0;
        c.done = true;
        return 1;
    }
    const uint64_t cycle = down ? uint64_t{preset(c)} + 1 : kWrap - preset(c);
    const uint64_t events = 1 + after / cycle;
    after %= cycle;
    c.count = static_cast<uint32_t>(down ? preset(c) - after : preset(c) + after);
    return events;
}

uint64_t pwm_ticks(uint64_t ns) {
    return ns / 1000 * (kPwmClockHz / 1000000) + ns % 1000 * (kPwmClockHz / 1000000) / 1000;
}

uint16_t pwm_period(const Channel &c) { return c.reg[kPresetHigh]; }
uint16_t pwm_duty(const Channel &c) { return c.reg[kPresetLow]; }

bool output_active(const Channel &c, uint64_t now) {
    if (c.reg[kMode] == kPwm) {
        const uint64_t period = pwm_period(c);
        if (!runs(c) || period == 0) return false;
        return pwm_ticks(now - c.pwm_origin_ns) % period < pwm_duty(c);
    }
    switch (to_mode(c)) {
    case kPulse: return now < c.pulse_end_ns;
    case kLevel:
    case kToggle: return c.out_state;
    default: return false;
    }
}

bool drives_output(const Channel &c) {
    if (c.reg[kMode] == kPwm) return true;
    const uint16_t to = to_mode(c);
    return has_to_output(c) && (to == kPulse || to == kLevel || to == kToggle);
}

// The To output's answer to `events` ends of the count, the last at `last_ns`.
void output_after_events(Channel &c, uint64_t events, uint64_t last_ns, uint64_t now, Step &step) {
    if (events == 0) return;
    step.events += events;
    c.events += events;
    switch (to_mode(c)) {
    case kToggle:
        if (events & 1) c.out_state = !c.out_state;
        step.pulsed = step.pulsed || events >= 2;
        break;
    case kLevel: c.out_state = true; break;
    case kPulse: {
        const bool was_active = now < c.pulse_end_ns;
        c.pulse_end_ns = last_ns + uint64_t{c.reg[kPulseWidth]} * kTimerTickNs;
        const bool active = now < c.pulse_end_ns;
        if (c.reg[kPulseWidth] != 0) step.pulsed = step.pulsed || events >= 2 || (!was_active && !active);
        break;
    }
    default: break;
    }
}

void run_timer(const SimCard &card, unsigned ch, Channel &c, uint64_t now, Step &step) {
    if (!runs(c) || c.done || !gate_open(card, ch, c)) return;
    const uint64_t elapsed = c.partial_ns + (now - c.last_ns);
    c.partial_ns = elapsed % kTimerTickNs;
    uint64_t after = 0;
    const uint64_t events = count_by(c, elapsed / kTimerTickNs, false, after);
    output_after_events(c, events, now - after * kTimerTickNs - c.partial_ns, now, step);
}

void run_pwm(Channel &c, uint64_t now, Step &step) {
    const uint64_t period = pwm_period(c), duty = pwm_duty(c);
    if (!runs(c) || period == 0) return;
    const uint64_t from = pwm_ticks(c.last_ns - c.pwm_origin_ns), to = pwm_ticks(now - c.pwm_origin_ns);
    // A period ends (and the next one begins high) at every multiple of the
    // period; the output falls `duty` ticks into each period.
    const uint64_t period_ends = to / period - from / period;
    const uint64_t falls = duty < period ? (to + period - duty) / period - (from + period - duty) / period : 0;
    c.count = static_cast<uint32_t>(to % period);
    step.events += period_ends;
    c.events += period_ends;
    if (duty > 0 && duty < period) step.pulsed = step.pulsed || period_ends + falls >= 2;
}

void run_channel(const SimCard &card, unsigned ch, uint64_t now, Step &step) {
    Channel &c = channels[card.slot][ch];
    if (now <= c.last_ns) return;
    if (c.reg[kMode] == kTimer) run_timer(card, ch, c, now, step);
    else if (c.reg[kMode] == kPwm) run_pwm(c, now, step);
    c.last_ns = now;
}

// Hands the outputs to the TTL ports and the ends of count to the rest of
// the card.
void publish(SimCard &card, const Step (&steps)[kChannels]) {
    const uint64_t now = clock_now();
    uint8_t mask = 0, levels = 0, pulsed = 0;
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        const Channel &c = channels[card.slot][ch];
        if (!drives_output(c)) continue;
        const uint8_t bit = static_cast<uint8_t>(1u << tc_output_line(ch));
        mask |= bit;
        if (output_active(c, now) != output_inverted(c)) levels |= bit;
        if (steps[ch].pulsed) pulsed |= bit;
    }
    ttl_drive_port1_pins(card, mask, levels, pulsed);
    for (unsigned ch = 0; ch < kChannels; ++ch)
        if (steps[ch].events != 0) broadcast_timer_counter_event(card, ch);
}

void run_card(SimCard &card, uint64_t now, Step (&steps)[kChannels]) {
    for (unsigned ch = 0; ch < kChannels; ++ch) run_channel(card, ch, now, steps[ch]);
}

// One edge of a counter's Ti input, or one quadrature step.
void count_edge(Channel &c, bool down, uint64_t now, Step &step) {
    if (c.reg[kMode] == kQuadratureCounter) {
        // A position: it wraps around at either end and never reloads.
        const uint32_t before = c.count;
        c.count = down ? c.count - 1 : c.count + 1;
        if ((down && before == 0) || (!down && c.count == 0)) {
            ++step.events;
            ++c.events;
        }
        return;
    }
    uint64_t after = 0;
    output_after_events(c, count_by(c, 1, down, after), now, now, step);
}

// Quadrature decoding of phase A (Ti input) and B (Ti gate): A leading B
// counts up. Code 0 counts once per cycle, 1 on both edges of A, 2 on every
// edge. Both phases changing at once is no valid step and is not counted.
void quadrature_step(Channel &c, bool a_changed, bool b_changed, bool a, bool b, uint64_t now, Step &step) {
    if (a_changed == b_changed) return;
    const uint16_t code = c.reg[kQuadrature];
    bool up;
    if (a_changed) {
        if (code == 0 && b) return;
        up = a != b;
    } else {
        if (code < 2) return;
        up = a == b;
    }
    count_edge(c, !up, now, step);
}

void input_edges(SimCard &card, unsigned ch, uint8_t before, uint8_t after, uint64_t now, Step &step) {
    Channel &c = channels[card.slot][ch];
    if (!runs(c)) return;
    const uint8_t input = static_cast<uint8_t>(1u << tc_input_line(ch));
    const uint8_t gate = static_cast<uint8_t>(1u << tc_gate_line(ch));
    const bool a = after & input, b = after & gate;
    if (c.reg[kMode] == kQuadratureCounter) {
        quadrature_step(c, (before ^ after) & input, (before ^ after) & gate, a, b, now, step);
        return;
    }
    if (c.reg[kMode] != kTimer && !counts_events(c)) return;
    const bool gate_edge = (before ^ after) & gate;
    if (ti_mode(c) == kEdgeStart && gate_edge && b != gate_inverted(c)) c.started = true;
    if (!counts_events(c) || c.done || !((before ^ after) & input)) return;
    if (a != counts_falling_edges(c) && gate_open(card, ch, c)) count_edge(c, c.reg[kMode] == kDownCounter, now, step);
}

bool block_register(const Access &access, unsigned &ch, Reg &reg) {
    if (access.window != Window::Base || access.width != 2 || access.offset >= kChannels * kBlockStride) return false;
    const uint16_t inside = access.offset % kBlockStride;
    if (inside % 2 != 0 || inside / 2 >= kRegisters) return false;
    ch = access.offset / kBlockStride;
    reg = static_cast<Reg>(inside / 2);
    return true;
}

// The first tick of the PWM clock at or after `ticks` ticks from the origin.
uint64_t pwm_tick_ns(uint64_t ticks) {
    constexpr uint64_t kTicksPerUs = kPwmClockHz / 1000000;
    return (ticks * 1000 + kTicksPerUs - 1) / kTicksPerUs;
}

// When the channel next does something on its own: ends a count (a timer;
// counters only count edges that requests make), ends an output pulse, or
// has a PWM edge or period end.
uint64_t next_channel_event(const SimCard &card, unsigned ch, uint64_t now) {
    const Channel &c = channels[card.slot][ch];
    uint64_t next = kNever;
    if (to_mode(c) == kPulse && now < c.pulse_end_ns) next = c.pulse_end_ns;
    if (!runs(c)) return next;
    if (c.reg[kMode] == kTimer && !c.done && gate_open(card, ch, c)) {
        const uint64_t ticks_to_end = kWrap - c.count;
        next = std::min(next, c.last_ns + ticks_to_end * kTimerTickNs - c.partial_ns);
    } else if (c.reg[kMode] == kPwm && pwm_period(c) != 0) {
        const uint64_t period = pwm_period(c), duty = pwm_duty(c);
        const uint64_t ticks = pwm_ticks(now - c.pwm_origin_ns);
        const uint64_t period_start = ticks - ticks % period;
        uint64_t edge = period_start + period;
        if (duty > 0 && duty < period && ticks % period < duty) edge = period_start + duty;
        next = std::min(next, c.pwm_origin_ns + pwm_tick_ns(edge));
    }
    return next;
}

void load(Channel &c, uint64_t now) {
    // In PWM mode the preset registers hold duty and period: a load begins
    // a new period.
    c.count = c.reg[kMode] == kPwm ? 0 : preset(c);
    c.pwm_origin_ns = now;
    c.partial_ns = 0;
    c.done = false;
    c.out_state = false;
    c.pulse_end_ns = 0;
    c.latched = false;
}

void write_register(Channel &c, Reg reg, uint16_t value, uint64_t now) {
    switch (reg) {
    case kCountLow: return;  // read only
    case kCountHigh:
        if (value == kLoad) load(c, now);
        return;
    case kControl:
        if (!runs(c) && (value & 1)) {
            c.started = false;
            c.partial_ns = 0;
            c.pwm_origin_ns = now;
            if (c.reg[kMode] == kPwm) c.count = 0;
        }
        break;
    default: break;
    }
    c.reg[reg] = value;
}

class TcModel : public DeviceModel {
public:
    void power_up(SimCard &card) override {
        for (Channel &c : channels[card.slot]) {
            c = Channel{};
            c.last_ns = clock_now();
        }
    }

    void advance(SimCard &card, uint64_t now) override {
        Step steps[kChannels];
        run_card(card, now, steps);
        publish(card, steps);
    }

    bool read(SimCard &card, const Access &access, uint16_t &value) override {
        unsigned ch;
        Reg reg;
        if (!block_register(access, ch, reg)) return false;
        Channel &c = channels[card.slot][ch];
        // Reading the high half keeps the low half of the same moment for
        // the read of the low half that follows.
        if (reg == kCountHigh) {
            c.latched_low = static_cast<uint16_t>(c.count);
            c.latched = true;
        } else if (reg == kCountLow && c.latched) {
            c.latched = false;
            value = c.latched_low;
            return true;
        }
        return peek(card, access, value);
    }

    bool peek(SimCard &card, const Access &access, uint16_t &value) override {
        unsigned ch;
        Reg reg;
        if (!block_register(access, ch, reg)) return false;
        const Channel &c = channels[card.slot][ch];
        if (reg == kCountLow) value = static_cast<uint16_t>(c.count);
        else if (reg == kCountHigh) value = static_cast<uint16_t>(c.count >> 16);
        else value = c.reg[reg];
        return true;
    }

    uint64_t next_event(const SimCard &card, uint64_t now) override {
        uint64_t next = kNever;
        for (unsigned ch = 0; ch < kChannels; ++ch) next = std::min(next, next_channel_event(card, ch, now));
        return next == kNever ? kNever : std::max(next, now + 1);
    }

    bool write(SimCard &card, const Access &access, uint16_t value) override {
        unsigned ch;
        Reg reg;
        if (!block_register(access, ch, reg)) return false;
        reschedule();
        const uint64_t now = clock_now();
        Step steps[kChannels];
        run_card(card, now, steps);
        write_register(channels[card.slot][ch], reg, value, now);
        publish(card, steps);
        return true;
    }

    // Tests set the count halves directly; everything else as a write.
    bool poke(SimCard &card, const Access &access, uint16_t value) override {
        unsigned ch;
        Reg reg;
        if (!block_register(access, ch, reg)) return false;
        Channel &c = channels[card.slot][ch];
        if (reg == kCountLow) c.count = (c.count & 0xffff0000u) | value;
        else if (reg == kCountHigh) c.count = (c.count & 0xffffu) | uint32_t{value} << 16;
        else return write(card, access, value);
        return true;
    }

    void port0_lines_changed(SimCard &card, uint8_t before, uint8_t after) override {
        reschedule();  // a gate may have opened
        const uint64_t now = clock_now();
        Step steps[kChannels];
        run_card(card, now, steps);  // what ran until now ran on the old levels
        for (unsigned ch = 0; ch < kChannels; ++ch) input_edges(card, ch, before, after, now, steps[ch]);
        publish(card, steps);
    }
};

TcModel &model = register_model<TcModel>();

Channel &channel_for_control(uint32_t number, unsigned channel) {
    return channels[card_for_control(number).slot][unit_for_control(channel, kChannels, "timer/counter channel")];
}

}  // namespace

uint32_t tc_count(uint32_t number, unsigned channel) {
    SimLock lock;
    advance_models();
    return channel_for_control(number, channel).count;
}

uint64_t tc_events(uint32_t number, unsigned channel) {
    SimLock lock;
    advance_models();
    return channel_for_control(number, channel).events;
}

}  // namespace dqsim
