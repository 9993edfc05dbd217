// SPDX-License-Identifier: MIT
// The simulator's public control API (dq76180b_sim.h) in the shape the tests
// write it: C++ values in place of out-parameters, and a refused call ends
// the test program with a message naming the call, since a test that asks
// the simulator for what it cannot do is wrong.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dq76180b/driver.hpp"
#include "dq76180b_sim.h"

namespace dqsim {

using dq76180b::CardRecord;

namespace detail {

template <typename... Args>
[[noreturn]] void refused(const char *call, int error, const Args &...args) {
    std::ostringstream text;
    text << "dqsim: " << call << "(";
    int shown = 0;
    ((text << (shown++ ? ", " : "") << +args), ...);
    text << ") refused: " << std::strerror(error);
    std::fprintf(stderr, "%s\n", text.str().c_str());
    std::abort();
}

// -1 from the C API ends the test program; anything else is passed on.
template <typename... Args>
void check(int result, const char *call, const Args &...args) {
    if (result == -1) refused(call, errno, args...);
}

}  // namespace detail

enum class Window { Base, Tc };
inline dq76180b_sim_window c_window(Window window) {
    return window == Window::Tc ? DQ76180B_SIM_TC_WINDOW : DQ76180B_SIM_BASE_WINDOW;
}

// ---- Cards and power-up

struct CardPlacement {
    int index = 0;              // enumeration index 0..15 at which the card answers
    uint32_t number = 0;        // card number it reports (16 or more is possible)
    uint32_t base_address = 0;  // 0: the default address of its index
    uint32_t tc_address = 0;    // 0: the default address of its index
};

struct Setup {
    bool device_node = true;  // false: open fails with ENOENT
    std::vector<CardPlacement> cards = {CardPlacement{}};
    int reported_count = -1;  // card-count reply; -1: the number of cards
    bool real_time = false;   // clock follows the wall clock (the demo's)
};

// Powers every card up afresh. Two cards may have one number here (what the
// library does with them is tested); the controls then reach the first.
inline void reset(const Setup &setup = Setup{}) {
    std::vector<dq76180b_sim_card> cards;
    for (const CardPlacement &c : setup.cards) cards.push_back({c.index, c.number, c.base_address, c.tc_address});
    const dq76180b_sim_setup wanted{cards.data(), cards.size(), setup.reported_count, setup.device_node ? 1 : 0,
                                    setup.real_time ? 1 : 0};
    detail::check(dq76180b_sim_reset_shared_numbers(&wanted), "reset", setup.cards.size(), setup.reported_count);
}

// One card with each of the given numbers, at indexes 0, 1, ...
inline Setup cards(const std::vector<uint32_t> &numbers) {
    Setup setup;
    setup.cards.clear();
    for (uint32_t number : numbers)
        setup.cards.push_back(CardPlacement{static_cast<int>(setup.cards.size()), number, 0, 0});
    return setup;
}
inline uint32_t default_base_address(int index) { return dq76180b_sim_default_base_address(index); }
inline uint32_t default_tc_address(int index) { return dq76180b_sim_default_tc_address(index); }

// ---- Registers

constexpr uint16_t kWindowBytes = DQ76180B_SIM_WINDOW_BYTES;

inline void poke(uint32_t card, Window window, int width, uint16_t offset, uint16_t value) {
    detail::check(dq76180b_sim_poke(card, c_window(window), width, offset, value), "poke", card, width, offset);
}
inline uint16_t peek(uint32_t card, Window window, int width, uint16_t offset) {
    uint16_t value = 0;
    detail::check(dq76180b_sim_peek(card, c_window(window), width, offset, &value), "peek", card, width, offset);
    return value;
}

// ---- Request log

constexpr size_t kLogCapacity = DQ76180B_SIM_LOG_CAPACITY;

struct Request {
    unsigned long command;
    CardRecord in;   // as the caller handed it over
    CardRecord out;  // as the simulator handed it back
    int result;
    int error;  // errno of a failed request, else 0
};

// The whole of a log the simulator copies out, even while requests add to it.
template <typename Entry, typename Copy>
std::vector<Entry> copy_log(Copy copy) {
    std::vector<Entry> entries(copy(nullptr, 0));
    for (;;) {
        const size_t held = copy(entries.data(), entries.size());
        if (held <= entries.size()) {
            entries.resize(held);
            return entries;
        }
        entries.resize(held);
    }
}

inline std::vector<Request> requests() {
    static_assert(sizeof(CardRecord) == DQ76180B_SIM_RECORD_BYTES, "the record is the driver's");
    std::vector<Request> log;
    for (const dq76180b_sim_request &r : copy_log<dq76180b_sim_request>(dq76180b_sim_requests)) {
        Request entry{r.command, {}, {}, r.result, r.error};
        std::memcpy(&entry.in, r.in, sizeof entry.in);
        std::memcpy(&entry.out, r.out, sizeof entry.out);
        log.push_back(entry);
    }
    return log;
}
inline void clear_requests() { dq76180b_sim_clear_requests(); }
inline void set_logging(bool on) { dq76180b_sim_set_logging(on ? 1 : 0); }
// Requests of one command (0: of every command) since the last reset, logged or not.
inline uint64_t request_count(unsigned long command = 0) { return dq76180b_sim_request_count(command); }

struct RegisterAccess {
    bool write;
    Window window;
    int width;  // 1 or 2 bytes
    uint16_t offset;
    uint16_t value;  // written, or read back
    int result;
};
inline bool operator==(const RegisterAccess &a, const RegisterAccess &b) {
    return a.write == b.write && a.window == b.window && a.width == b.width && a.offset == b.offset &&
           a.value == b.value && a.result == b.result;
}
inline std::vector<RegisterAccess> register_accesses() {
    std::vector<RegisterAccess> accesses;
    for (const dq76180b_sim_register_access &a :
         copy_log<dq76180b_sim_register_access>(dq76180b_sim_register_accesses))
        accesses.push_back(RegisterAccess{a.write != 0, a.window == DQ76180B_SIM_TC_WINDOW ? Window::Tc : Window::Base,
                                          a.width, a.offset, a.value, a.result});
    return accesses;
}
// "write word base @12 = 0x0034 -> 0"
inline std::string describe(const RegisterAccess &a) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %s @%u = 0x%04x -> %d", a.write ? "write" : "read",
                  a.width == 2 ? "word" : "byte", a.window == Window::Tc ? "tc" : "base", a.offset, a.value,
                  a.result);
    return text;
}

// ---- Failure injection

struct Failure {
    unsigned long command = 0;  // 0: any command
    int offset = -1;            // register offset to match; -1: any
    int skip = 0;               // let this many matching requests pass first
    int times = -1;             // fail this many; -1: every one
    int error = EIO;
    int reply_value = -1;  // 0..0xffff: value field handed back anyway
};
constexpr unsigned kMaxFailureRules = 16;
inline void inject(const Failure &f) {
    const dq76180b_sim_failure rule{f.command, f.offset, f.skip, f.times, f.error, f.reply_value};
    detail::check(dq76180b_sim_inject(&rule), "inject", f.command, f.offset, f.skip, f.times, f.error);
}
inline void clear_failures() { dq76180b_sim_clear_failures(); }

// ---- Time

inline void advance(uint64_t nanoseconds) { detail::check(dq76180b_sim_advance(nanoseconds), "advance", nanoseconds); }
inline uint64_t now() { return dq76180b_sim_now(); }
inline uint64_t clock_wakeups() { return dq76180b_sim_clock_wakeups(); }

// ---- The simulated descriptor

inline dq76180b_sim_descriptor_state descriptor_state() {
    dq76180b_sim_descriptor_state state{};
    detail::check(dq76180b_sim_get_descriptor_state(&state), "descriptor_state");
    return state;
}
inline int open_descriptors() { return descriptor_state().open_descriptors; }
inline int owner_pid() { return descriptor_state().owner_pid; }
inline bool async_notification() { return descriptor_state().async_notification != 0; }

// ---- Analog inputs

enum class Waveform { Dc = DQ76180B_SIM_DC, Sine = DQ76180B_SIM_SINE, Ramp = DQ76180B_SIM_RAMP };

struct Signal {
    Waveform waveform = Waveform::Dc;
    double amplitude = 0.0;  // volts
    double offset = 0.0;     // volts
    double frequency = 0.0;  // hertz
    double phase = 0.0;      // fraction of a period at t = 0
};
inline Signal dc(double volts) { return Signal{Waveform::Dc, 0.0, volts, 0.0, 0.0}; }

constexpr uint64_t kConversionNs = DQ76180B_SIM_CONVERSION_NS;
constexpr uint64_t kReadyPollNs = DQ76180B_SIM_READY_POLL_NS;
constexpr uint64_t kSamplePeriodNs = DQ76180B_SIM_SAMPLE_PERIOD_NS;

inline void set_signal(uint32_t card, unsigned channel, const Signal &s) {
    const dq76180b_sim_signal signal{static_cast<dq76180b_sim_waveform>(s.waveform), s.amplitude, s.offset,
                                     s.frequency, s.phase};
    detail::check(dq76180b_sim_set_signal(card, channel, &signal), "set_signal", card, channel, s.amplitude, s.offset,
                  s.frequency, s.phase);
}
inline Signal signal_of(uint32_t card, unsigned channel) {
    dq76180b_sim_signal s{};
    detail::check(dq76180b_sim_get_signal(card, channel, &s), "signal_of", card, channel);
    return Signal{static_cast<Waveform>(s.waveform), s.amplitude, s.offset, s.frequency, s.phase};
}
inline void hold_data_ready(uint32_t card, unsigned group, bool held = true) {
    detail::check(dq76180b_sim_hold_data_ready(card, group, held ? 1 : 0), "hold_data_ready", card, group);
}
inline int sampling_mode(uint32_t card) {
    int mode = -1;
    detail::check(dq76180b_sim_sampling_mode(card, &mode), "sampling_mode", card);
    return mode;
}
template <typename Values>
void force_sampling_results(uint32_t card, const Values &values) {
    static_assert(sizeof values == 24 * sizeof(uint32_t), "24 sums");
    detail::check(dq76180b_sim_force_sampling_results(card, values.data()), "force_sampling_results", card);
}
inline void release_sampling_results(uint32_t card) {
    detail::check(dq76180b_sim_force_sampling_results(card, nullptr), "release_sampling_results", card);
}

// ---- TTL ports

inline void set_ttl_inputs(uint32_t card, unsigned port, uint8_t levels) {
    detail::check(dq76180b_sim_set_ttl_inputs(card, port, levels), "set_ttl_inputs", card, port, levels);
}
inline uint8_t ttl_lines(uint32_t card, unsigned port) {
    uint8_t levels = 0;
    detail::check(dq76180b_sim_ttl_lines(card, port, &levels), "ttl_lines", card, port);
    return levels;
}
inline void set_ttl_loopback(uint32_t card, bool plugged) {
    detail::check(dq76180b_sim_set_ttl_loopback(card, plugged ? 1 : 0), "set_ttl_loopback", card, plugged);
}

// ---- Timer/counter channels

constexpr unsigned tc_output_line(unsigned channel) { return DQ76180B_SIM_TC_OUTPUT_LINE(channel); }
constexpr unsigned tc_input_line(unsigned channel) { return DQ76180B_SIM_TC_INPUT_LINE(channel); }
constexpr unsigned tc_gate_line(unsigned channel) { return DQ76180B_SIM_TC_GATE_LINE(channel); }
constexpr uint64_t kTimerTickNs = DQ76180B_SIM_TIMER_TICK_NS;
constexpr uint64_t kPwmClockHz = DQ76180B_SIM_PWM_CLOCK_HZ;

inline uint32_t tc_count(uint32_t card, unsigned channel) {
    uint32_t count = 0;
    detail::check(dq76180b_sim_tc_count(card, channel, &count), "tc_count", card, channel);
    return count;
}
inline uint64_t tc_events(uint32_t card, unsigned channel) {
    uint64_t events = 0;
    detail::check(dq76180b_sim_tc_events(card, channel, &events), "tc_events", card, channel);
    return events;
}

// ---- Interrupts

constexpr unsigned kSourceTc0 = DQ76180B_SIM_SOURCE_TC0;
constexpr unsigned kSourceTc1 = DQ76180B_SIM_SOURCE_TC1;
constexpr unsigned kSources = DQ76180B_SIM_SOURCES;

inline void fire_interrupt(uint32_t card, unsigned source) {
    detail::check(dq76180b_sim_fire_interrupt(card, source), "fire_interrupt", card, source);
}
inline void set_query_reply(uint32_t card, uint16_t pending) {
    detail::check(dq76180b_sim_set_query_reply(card, pending), "set_query_reply", card, pending);
}

using StatusReply = dq76180b_sim_status_reply;
inline void set_status_reply(uint32_t card, const StatusReply &reply) {
    detail::check(dq76180b_sim_set_status_reply(card, &reply), "set_status_reply", card);
}
inline void clear_status_reply(uint32_t card) {
    detail::check(dq76180b_sim_set_status_reply(card, nullptr), "clear_status_reply", card);
}

using InterruptCounts = dq76180b_sim_interrupt_counts;
inline InterruptCounts interrupt_counts(uint32_t card) {
    InterruptCounts counts{};
    detail::check(dq76180b_sim_get_interrupt_counts(card, &counts), "interrupt_counts", card);
    return counts;
}
inline uint64_t acknowledgements(uint32_t card) { return interrupt_counts(card).acknowledged; }
inline bool interrupts_signalled(uint32_t card) {
    int signalled = 0;
    detail::check(dq76180b_sim_interrupts_signalled(card, &signalled), "interrupts_signalled", card);
    return signalled != 0;
}

}  // namespace dqsim
