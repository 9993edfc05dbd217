// SPDX-License-Identifier: MIT
// The C control API over the simulator's C++ layer. Every entry checks its
// arguments first and refuses what it cannot do (-1 and errno), so that the
// C++ layer below is only ever asked for things it can do.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "dq76180b_sim.h"
#include "sim_analog.h"
#include "sim_core.h"
#include "settings.h"
#include "sim_irq.h"
#include "sim_tc.h"
#include "sim_ttl.h"

using namespace dqsim;

// The header's timing figures are the models' own.
static_assert(DQ76180B_SIM_CONVERSION_NS == kConversionNs && DQ76180B_SIM_READY_POLL_NS == kReadyPollNs &&
              DQ76180B_SIM_SAMPLE_PERIOD_NS == kSamplePeriodNs && DQ76180B_SIM_TIMER_TICK_NS == kTimerTickNs &&
              DQ76180B_SIM_PWM_CLOCK_HZ == kPwmClockHz && DQ76180B_SIM_SOURCE_TC0 == kSourceTc0 &&
              DQ76180B_SIM_SOURCES == kSources && DQ76180B_SIM_LOG_CAPACITY == kLogCapacity,
              "the header and the models agree");
// Only channel 1 is compared, at compile time: wiring functions that move one of its lines away
// from what the header's macros say stop the build.
static_assert(DQ76180B_SIM_TC_INPUT_LINE(1) == tc_input_line(1) && DQ76180B_SIM_TC_GATE_LINE(1) == tc_gate_line(1) &&
              DQ76180B_SIM_TC_OUTPUT_LINE(1) == tc_output_line(1),
              "the header and the wiring agree");

namespace {

// Lets an entry refuse in one return statement. This is the gentle counterpart of refuse_control
// in the C++ layer, which ends the process.
int refuse(int error) {
    errno = error;
    return -1;
}

// Takes the lock for the lookup alone and lets go of it before returning, since the calls that
// follow, such as poke and peek, take it themselves.
bool card_exists(uint32_t number) {
    SimLock lock;
    return card_by_number(number) != nullptr;
}

// 0 when the card exists and `unit` is below `limit`, else the errno to refuse with.
int check_unit(uint32_t card, unsigned unit, unsigned limit) {
    // The card comes first, so a missing card gives ENODEV even when the unit is out of range too.
    if (!card_exists(card)) return ENODEV;
    // The limit itself is already out of range: with a limit of 8, unit 7 passes and unit 8 gives
    // EINVAL.
    return unit < limit ? 0 : EINVAL;
}

// Makes the same checks as access_for_control in the C++ layer, where a bad window, width or
// offset aborts the process. Both must accept the same values, or a bad argument gets past this
// one and ends the program.
int check_register(uint32_t card, dq76180b_sim_window window, int width, uint16_t offset) {
    if (!card_exists(card)) return ENODEV;
    if (window != DQ76180B_SIM_BASE_WINDOW && window != DQ76180B_SIM_TC_WINDOW) return EINVAL;
    if (width != 1 && width != 2) return EINVAL;
    // The sum is computed as int, so a large offset cannot wrap around to a small one: 0xffff with
    // width 2 gives 65537 and is refused. A two-byte access at the window's last byte is refused
    // as well, because its second byte lies outside.
    return offset + width <= DQ76180B_SIM_WINDOW_BYTES ? 0 : EINVAL;
}

// Cuts the text to the caller's buffer and ends it with a zero byte whatever its length. A null
// buffer or a size of 0 means that the caller wants no message.
void copy_message(const std::string &text, char *message, size_t message_size) {
    if (message == nullptr || message_size == 0) return;
    // One byte is kept for the terminator: a text of 20 characters and a buffer of 8 copy 7
    // characters and put the zero at index 7. The size test above keeps the subtraction from
    // wrapping.
    const size_t length = std::min(text.size(), message_size - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

// Common to the check and apply entries, so both accept the same texts and give the same messages.
// On success `parsed` holds the settings; on failure the caller must not use it.
int check_settings(const char *text, Settings &parsed, char *message, size_t message_size) {
    std::string why;
    // An empty `why` is the sign of success from here on, so parse_settings has to give a reason
    // whenever it returns false. The text is cleared after a good parse so that nothing left in it
    // counts as a refusal.
    if (text == nullptr) why = "no settings text (NULL)";
    else if (parse_settings(text, parsed, why)) why.clear();
    // Copied on success too, as an empty string, so that a buffer used again does not keep the
    // message of an earlier failure.
    copy_message(why, message, message_size);
    return why.empty() ? 0 : refuse(EINVAL);
}

// Turns every value but the TC window into the base window, so call it only with a window that
// check_register has accepted.
Window window_of(dq76180b_sim_window window) {
    return window == DQ76180B_SIM_TC_WINDOW ? Window::Tc : Window::Base;
}

}  // namespace

extern "C" {

DQ76180B_SIM_API const char *dq76180b_sim_version(void) {
    return DQ76180B_SIM_VERSION_STRING;
}

}  // extern "C"

namespace {

// Validates the C setup in full before the simulator is touched, so a refused reset leaves the
// cards as they were. `distinct_numbers` decides whether setup_problem objects to two cards with
// one number.
int reset_with(const dq76180b_sim_setup *setup, bool distinct_numbers) {
    // Null asks for the C++ layer's own default setup.
    if (setup == nullptr) {
        reset();
        return 0;
    }
    // The count is tested before any element is read. A null array is fine with a count of 0,
    // which gives a simulator without cards.
    if (setup->card_count > DQ76180B_SIM_MAX_CARDS || (setup->card_count > 0 && setup->cards == nullptr))
        return refuse(EINVAL);
    Setup wanted;
    // A new Setup may already hold cards; without this the caller's cards would be added to them.
    wanted.cards.clear();
    for (size_t i = 0; i < setup->card_count; ++i) {
        const dq76180b_sim_card &card = setup->cards[i];
        wanted.cards.push_back(CardPlacement{card.index, card.number, card.base_address, card.tc_address});
    }
    wanted.reported_count = setup->reported_count;
    wanted.device_node = setup->device_node != 0;
    wanted.real_time = setup->real_time_clock != 0;
    // Has to come before reset(), which aborts on an impossible setup where this entry must return
    // an error. reset() itself lets shared numbers pass, so this is the place where distinct
    // numbers are enforced.
    if (setup_problem(wanted, distinct_numbers)) return refuse(EINVAL);
    reset(wanted);
    return 0;
}

}  // namespace

extern "C" {

DQ76180B_SIM_API int dq76180b_sim_reset(const dq76180b_sim_setup *setup) {
    return reset_with(setup, true);
}

// With a shared number, calls that name a card by number reach the first slot that has it: with
// two cards numbered 5 in slots 0 and 1, they get slot 0. The other card still answers register
// requests at its own window addresses and enumeration by its index.
DQ76180B_SIM_API int dq76180b_sim_reset_shared_numbers(const dq76180b_sim_setup *setup) {
    return reset_with(setup, false);
}

// Short form of a reset for callers that care only about card numbers. It goes through
// dq76180b_sim_reset, so a number given twice is judged by the same rule as there.
DQ76180B_SIM_API int dq76180b_sim_reset_cards(const uint32_t *numbers, size_t count) {
    if (count > DQ76180B_SIM_MAX_CARDS || (count > 0 && numbers == nullptr)) return refuse(EINVAL);
    dq76180b_sim_card cards[DQ76180B_SIM_MAX_CARDS] = {};
    // Each card's index is its position in the list. The zero addresses are replaced in
    // reset_locked by the default ones for that index.
    for (size_t i = 0; i < count; ++i) cards[i] = dq76180b_sim_card{static_cast<int>(i), numbers[i], 0, 0};
    // The -1 makes the driver report as many cards as there are. `cards` is a local array, which
    // is enough because reset_with copies the placements.
    const dq76180b_sim_setup setup{cards, count, -1, 1, 0};
    return dq76180b_sim_reset(&setup);
}

DQ76180B_SIM_API uint32_t dq76180b_sim_default_base_address(int index) {
    return default_base_address(index);
}

DQ76180B_SIM_API uint32_t dq76180b_sim_default_tc_address(int index) {
    return default_tc_address(index);
}

DQ76180B_SIM_API int dq76180b_sim_check_settings(const char *settings, char *message, size_t message_size) {
    Settings parsed;
    return check_settings(settings, parsed, message, message_size);
}

DQ76180B_SIM_API int dq76180b_sim_apply_settings(const char *settings, char *message, size_t message_size) {
    Settings parsed;
    // errno and the message are already set by check_settings, so only the result is passed on.
    if (check_settings(settings, parsed, message, message_size) != 0) return -1;
    apply_settings(parsed);
    // The clock thread's state may be touched only with the lock held. Nothing starts unless the
    // clock now runs in real time.
    SimLock lock;
    start_clock_thread_if_needed();
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_real_time_clock(int real_time) {
    SimLock lock;
    // Simulated time starts again from 0 here, even if the mode stays the same. The thread can be
    // started only afterwards, because its start function looks at the new mode.
    use_real_time(real_time != 0);
    start_clock_thread_if_needed();
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_advance(uint64_t nanoseconds) {
    // The C++ advance() returns silently in real time; testing first lets the caller learn that
    // nothing was advanced.
    if (real_time_clock()) return refuse(EINVAL);
    advance(nanoseconds);
    return 0;
}

DQ76180B_SIM_API uint64_t dq76180b_sim_now(void) {
    return now();
}

DQ76180B_SIM_API uint64_t dq76180b_sim_clock_wakeups(void) {
    return clock_wakeups();
}

DQ76180B_SIM_API int dq76180b_sim_set_signal(uint32_t card, unsigned channel, const dq76180b_sim_signal *signal) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_AD_CHANNELS)) return refuse(error);
    if (signal == nullptr) return refuse(EINVAL);
    Waveform waveform;
    // A C caller can pass any integer as the enum, so each known value is mapped by name and the
    // rest are refused.
    switch (signal->waveform) {
    case DQ76180B_SIM_DC: waveform = Waveform::Dc; break;
    case DQ76180B_SIM_SINE: waveform = Waveform::Sine; break;
    case DQ76180B_SIM_RAMP: waveform = Waveform::Ramp; break;
    default: return refuse(EINVAL);
    }
    const Signal wanted{waveform, signal->amplitude, signal->offset, signal->frequency, signal->phase};
    if (signal_problem(wanted)) return refuse(EINVAL);
    set_signal(card, channel, wanted);
    return 0;
}

// A steady voltage is a DC signal whose offset is the level, with amplitude, frequency and phase
// at 0. The checks are left to dq76180b_sim_set_signal.
DQ76180B_SIM_API int dq76180b_sim_set_dc(uint32_t card, unsigned channel, double volts) {
    const dq76180b_sim_signal signal{DQ76180B_SIM_DC, 0.0, volts, 0.0, 0.0};
    return dq76180b_sim_set_signal(card, channel, &signal);
}

DQ76180B_SIM_API int dq76180b_sim_get_signal(uint32_t card, unsigned channel, dq76180b_sim_signal *signal) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_AD_CHANNELS)) return refuse(error);
    if (signal == nullptr) return refuse(EINVAL);
    const Signal s = signal_of(card, channel);
    // Reverse of the mapping in dq76180b_sim_set_signal. A waveform added to the C++ layer has to
    // be added here too, or it is reported as DC.
    const dq76180b_sim_waveform waveform = s.waveform == Waveform::Sine   ? DQ76180B_SIM_SINE
                                           : s.waveform == Waveform::Ramp ? DQ76180B_SIM_RAMP
                                                                          : DQ76180B_SIM_DC;
    *signal = dq76180b_sim_signal{waveform, s.amplitude, s.offset, s.frequency, s.phase};
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_ad_error(uint32_t card, unsigned channel, double gain, double offset,
                                               double noise) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_AD_CHANNELS)) return refuse(error);
    const AdError wanted{gain, offset, noise};
    if (ad_error_problem(wanted)) return refuse(EINVAL);
    set_ad_error(card, channel, wanted);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_get_ad_error(uint32_t card, unsigned channel, double *gain, double *offset,
                                               double *noise) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_AD_CHANNELS)) return refuse(error);
    // All three pointers are required, and they are tested before the first is written, so a
    // refusal leaves the caller's variables untouched.
    if (gain == nullptr || offset == nullptr || noise == nullptr) return refuse(EINVAL);
    const AdError e = ad_error_of(card, channel);
    *gain = e.gain;
    *offset = e.offset;
    *noise = e.noise;
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_hold_data_ready(uint32_t card, unsigned group, int held) {
    if (const int error = check_unit(card, group, DQ76180B_SIM_AD_GROUPS)) return refuse(error);
    hold_data_ready(card, group, held != 0);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_sampling_mode(uint32_t card, int *mode) {
    if (!card_exists(card)) return refuse(ENODEV);
    if (mode == nullptr) return refuse(EINVAL);
    *mode = sampling_mode(card);
    return 0;
}

// To the compiler `values[24]` is a plain pointer, so the caller must really supply 24 values,
// that is 96 bytes. Null ends the forcing instead.
DQ76180B_SIM_API int dq76180b_sim_force_sampling_results(uint32_t card, const uint32_t values[24]) {
    if (!card_exists(card)) return refuse(ENODEV);
    if (values == nullptr) {
        release_sampling_results(card);
        return 0;
    }
    std::array<uint32_t, 24> forced{};
    // The values are copied out, so the caller's array need not outlive the call.
    std::memcpy(forced.data(), values, sizeof(uint32_t) * forced.size());
    force_sampling_results(card, forced);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_ttl_inputs(uint32_t card, unsigned port, uint8_t levels) {
    if (const int error = check_unit(card, port, DQ76180B_SIM_TTL_PORTS)) return refuse(error);
    set_ttl_inputs(card, port, levels);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_ttl_lines(uint32_t card, unsigned port, uint8_t *levels) {
    if (const int error = check_unit(card, port, DQ76180B_SIM_TTL_PORTS)) return refuse(error);
    if (levels == nullptr) return refuse(EINVAL);
    *levels = ttl_lines(card, port);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_ttl_loopback(uint32_t card, int plugged) {
    if (!card_exists(card)) return refuse(ENODEV);
    set_ttl_loopback(card, plugged != 0);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_tc_count(uint32_t card, unsigned channel, uint32_t *count) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_TC_CHANNELS)) return refuse(error);
    if (count == nullptr) return refuse(EINVAL);
    *count = tc_count(card, channel);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_tc_events(uint32_t card, unsigned channel, uint64_t *events) {
    if (const int error = check_unit(card, channel, DQ76180B_SIM_TC_CHANNELS)) return refuse(error);
    if (events == nullptr) return refuse(EINVAL);
    *events = tc_events(card, channel);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_fire_interrupt(uint32_t card, unsigned source) {
    if (const int error = check_unit(card, source, DQ76180B_SIM_SOURCES)) return refuse(error);
    fire_interrupt(card, source);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_query_reply(uint32_t card, uint16_t pending) {
    if (!card_exists(card)) return refuse(ENODEV);
    set_query_reply(card, pending);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_set_status_reply(uint32_t card, const dq76180b_sim_status_reply *reply) {
    if (!card_exists(card)) return refuse(ENODEV);
    // Null is no error here, unlike in the getters: it takes back a reply that was set before.
    if (reply == nullptr) clear_status_reply(card);
    else set_status_reply(card, StatusReply{reply->word, reply->tc0, reply->tc1});
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_get_interrupt_counts(uint32_t card, dq76180b_sim_interrupt_counts *counts) {
    if (!card_exists(card)) return refuse(ENODEV);
    if (counts == nullptr) return refuse(EINVAL);
    const InterruptCounts c = interrupt_counts(card);
    *counts = dq76180b_sim_interrupt_counts{c.raised, c.reported, c.acknowledged, c.dropped};
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_interrupts_signalled(uint32_t card, int *signalled) {
    if (!card_exists(card)) return refuse(ENODEV);
    if (signalled == nullptr) return refuse(EINVAL);
    *signalled = interrupts_signalled(card) ? 1 : 0;
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_poke(uint32_t card, dq76180b_sim_window window, int width, uint16_t offset,
                                       uint16_t value) {
    if (const int error = check_register(card, window, width, offset)) return refuse(error);
    poke(card, window_of(window), width, offset, value);
    return 0;
}

DQ76180B_SIM_API int dq76180b_sim_peek(uint32_t card, dq76180b_sim_window window, int width, uint16_t offset,
                                       uint16_t *value) {
    if (const int error = check_register(card, window, width, offset)) return refuse(error);
    if (value == nullptr) return refuse(EINVAL);
    *value = peek(card, window_of(window), width, offset);
    return 0;
}

// Returns the length of the whole log, not the number of entries filled. With 10 requests logged
// and a capacity of 4, it fills 4 and returns 10; a null `out` just asks for the length.
DQ76180B_SIM_API size_t dq76180b_sim_requests(dq76180b_sim_request *out, size_t capacity) {
    // The records are copied below as raw bytes, which holds only while both layers agree on their
    // size.
    static_assert(sizeof(CardRecord) == DQ76180B_SIM_RECORD_BYTES, "the record is 144 bytes");
    const std::vector<Request> log = requests();
    for (size_t i = 0; i < log.size() && i < capacity && out != nullptr; ++i) {
        out[i].command = log[i].command;
        out[i].result = log[i].result;
        out[i].error = log[i].error;
        std::memcpy(out[i].in, &log[i].in, sizeof out[i].in);
        std::memcpy(out[i].out, &log[i].out, sizeof out[i].out);
    }
    return log.size();
}

// Follows the same contract as dq76180b_sim_requests: it fills up to `capacity` entries and
// returns how many there are.
DQ76180B_SIM_API size_t dq76180b_sim_register_accesses(dq76180b_sim_register_access *out, size_t capacity) {
    const std::vector<RegisterAccess> accesses = register_accesses();
    for (size_t i = 0; i < accesses.size() && i < capacity && out != nullptr; ++i) {
        const RegisterAccess &a = accesses[i];
        out[i] = dq76180b_sim_register_access{a.write ? 1 : 0,
                                              a.window == Window::Tc ? DQ76180B_SIM_TC_WINDOW : DQ76180B_SIM_BASE_WINDOW,
                                              a.width, a.offset, a.value, a.result};
    }
    return accesses.size();
}

DQ76180B_SIM_API void dq76180b_sim_clear_requests(void) {
    clear_requests();
}

DQ76180B_SIM_API void dq76180b_sim_set_logging(int on) {
    set_logging(on != 0);
}

DQ76180B_SIM_API uint64_t dq76180b_sim_request_count(unsigned long command) {
    return request_count(command);
}

// These defaults pass the checks of dq76180b_sim_inject as they stand, so a caller changes only
// the fields it needs. A reply value of -1 leaves the record's value alone when the rule strikes.
DQ76180B_SIM_API void dq76180b_sim_failure_init(dq76180b_sim_failure *failure) {
    if (failure != nullptr) *failure = dq76180b_sim_failure{0, -1, 0, -1, EIO, -1};
}

DQ76180B_SIM_API int dq76180b_sim_inject(const dq76180b_sim_failure *failure) {
    // The error must be positive because it becomes errno of the failed request. The value -1 is
    // allowed for the times, the offset and the reply; a real reply has to fit the 16-bit word it
    // is stored in.
    if (failure == nullptr || failure->error <= 0 || failure->skip < 0 || failure->times < -1 ||
        failure->offset < -1 || failure->offset >= DQ76180B_SIM_WINDOW_BYTES || failure->reply_value < -1 ||
        failure->reply_value > 0xffff)
        return refuse(EINVAL);
    const Failure rule{failure->command, failure->offset, failure->skip, failure->times, failure->error,
                       failure->reply_value};
    return add_failure_rule(rule) ? 0 : refuse(ENOSPC);
}

DQ76180B_SIM_API int dq76180b_sim_hold_request(unsigned long command) {
    // The interrupt query can never be held: serve_request answers it before it looks for a hold,
    // so a wait for one would not end.
    if (command == 0 || command == DQ76180B_SIM_REQ_IRQ_QUERY) return refuse(EINVAL);
    return arm_hold(command) ? 0 : refuse(EBUSY);
}

// Keeps a timeout (ETIMEDOUT) apart from a wait with nothing armed (EINVAL), so a test can tell a
// late request from its own mistake.
DQ76180B_SIM_API int dq76180b_sim_wait_for_held_request(uint64_t timeout_ns) {
    switch (wait_for_hold(timeout_ns)) {
    case HoldWait::kHeld: return 0;
    case HoldWait::kTimedOut: return refuse(ETIMEDOUT);
    case HoldWait::kNothingArmed: break;
    }
    return refuse(EINVAL);
}

DQ76180B_SIM_API int dq76180b_sim_release_request(void) {
    switch (release_hold()) {
    case HoldRelease::kReleased:
    case HoldRelease::kDisarmed: return 0;
    // The result 1 is neither the 0 of a plain release nor the -1 of a refusal, so a caller should
    // not take every non-zero result for an error.
    case HoldRelease::kDescriptorClosed: return 1;
    case HoldRelease::kNothingArmed: break;
    }
    return refuse(EINVAL);
}

DQ76180B_SIM_API void dq76180b_sim_clear_failures(void) {
    clear_failures();
}

// The three values are collected one after another and not under one lock, so they belong together
// only while no other thread opens, closes or changes a descriptor. The owner is that of the first
// open descriptor, while the notification flag is set if any open one has it.
DQ76180B_SIM_API int dq76180b_sim_get_descriptor_state(dq76180b_sim_descriptor_state *state) {
    if (state == nullptr) return refuse(EINVAL);
    *state = dq76180b_sim_descriptor_state{open_descriptors(), owner_pid(), async_notification() ? 1 : 0};
    return 0;
}

}  // extern "C"
