// SPDX-License-Identifier: MIT
// Fuzz target: sequences of library calls on the simulator, decoded from the
// input byte by byte: which cards the driver has, then operations (a library
// function with its arguments, a start or a close, a failure injected into
// the driver, an interrupt fired, time passing).
//
// After every call:
//  - its result is one the header documents for that function, and it
//    reports no success after a failed request inside it (but for the
//    failures the header says it passes over);
//  - a call whose arguments fail a check returns that check's code, sends
//    nothing to the card and leaves the library's last result alone (an
//    item above 8 stores its code as the last result, as documented);
//  - after a start exactly one descriptor is open, after a close that
//    succeeded none.
// After the input, once failures are gone, a close and a start and close
// more (a start ends the threads of cards linked but never enabled): no
// service thread and no descriptor is left.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "DQ76180B.h"
#include "irq_support.h"
#include "dqsim.h"

namespace {

namespace cmd = dq76180b::cmd;
using dqtest::thread_count;

// The input, read from the front; zeros once it is used up.
class Input {
public:
    // The bytes are not copied: the buffer has to outlive this object.
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    // Reading past the end gives 0 and does not move on, so an operation cut off by the end of the
    // input still completes, with zeros as its remaining arguments.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t dword() { return word() | static_cast<uint32_t>(word()) << 16; }
    // Mostly 0..limit + 1 (the first refused value); now and then any byte.
    uint8_t up_to(unsigned limit) {
        const uint8_t value = byte();
        // With a limit of 23, byte 49 gives 49 % 25 = 24, the first channel to be refused, and
        // byte 240 is passed on as 240.
        return value < 224 ? static_cast<uint8_t>(value % (limit + 2)) : value;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// 0 means not yet measured. A running process has at least one thread, so a measured value cannot
// be 0.
int baseline_threads = 0;
// The library's view of the cards, indexed by card number and refreshed by start() alone. A close
// leaves it as it is, so calls made after a close still expect the card to be accepted.
bool present[16];
// Atomic because the callback runs on the library's service threads while the fuzzer's thread goes
// on.
std::atomic<uint64_t> callbacks{0};

void count_callback(unsigned char) { ++callbacks; }

// The abort is what makes libFuzzer report the input as a crash and keep it. The message goes to
// stderr, since stdout is redirected at start-up.
[[noreturn]] void finding(const char *call, const char *what, int result) {
    std::fprintf(stderr, "api fuzz: %s: %s (result %d)\n", call, what, result);
    std::abort();
}

// The requests of the caller's own calls: the SIGIO handler's queries and
// the service threads' acknowledges run beside them.
constexpr unsigned long kOwnCommands[] = {cmd::kByteRead,   cmd::kByteWrite, cmd::kWordRead,  cmd::kWordWrite,
                                          cmd::kCardCount,  cmd::kEnumerate, cmd::kIrqEnable, cmd::kIrqRelease,
                                          cmd::kIrqStatus,  cmd::kSampling,  cmd::kSamplingResults};

uint64_t own_requests() {
    uint64_t count = 0;
    // Sums the simulator's counters rather than the length of its log, because api() clears the
    // log between its two readings.
    for (unsigned long command : kOwnCommands) count += dqsim::request_count(command);
    return count;
}

// What a call may pass over and still succeed (the header says so).
enum Leeway : unsigned {
    // The values are separate bits of a mask, which api() and failed_inside() test one by one.
    kNoLeeway = 0,
    kCheckIsStored = 1,     // the failed check's code becomes the last result
    kReadyPollsMayFail = 2, // a failed A/D data-ready poll counts as not ready
    kEnumerationMayFail = 4 // a start skips an index whose enumeration fails
};

constexpr uint16_t kDataReadyOffset = 176;

// A failed request of the caller's since the log was cleared, other than
// those the call may pass over.
bool failed_inside(unsigned leeway) {
    // The log reaches back to the last clear_requests(), so callers have to clear it just before
    // the call they judge.
    for (const dqsim::Request &request : dqsim::requests()) {
        if (request.result == 0) continue;
        bool own = false;
        for (unsigned long command : kOwnCommands) own = own || request.command == command;
        // A failed interrupt query or acknowledge from the signal handler or a service thread says
        // nothing about the result of the call under test.
        if (!own) continue;
        if ((leeway & kEnumerationMayFail) && request.command == cmd::kEnumerate) continue;
        // Both the command and the offset have to match: a failed word read elsewhere still counts
        // against the call.
        if ((leeway & kReadyPollsMayFail) && request.command == cmd::kWordRead &&
            request.in.reg_offset == kDataReadyOffset)
            continue;
        return true;
    }
    return false;
}

// The library's last result, where a present card lets a call show it.
bool last_result(int &status) {
    for (unsigned char card = 0; card < 16; ++card) {
        if (!present[card]) continue;
        // For a present card this call hands back the stored last result, which makes it a probe.
        // It has to send no request of its own, because api() runs it inside the span in which it
        // counts requests.
        status = DQ76180B_initial_calibration(card);
        return true;
    }
    // Without a present card the last result cannot be seen, and api() then leaves out that
    // comparison.
    return false;
}

void refresh_present() {
    for (unsigned char card = 0; card < 16; ++card) {
        unsigned short base = 0;
        // Asks for each of the 16 table slots, so that cards from an earlier start or an earlier
        // input are cleared as well.
        present[card] = DQ76180B_info(card, &base) == 0;
    }
}

int card_check(unsigned char card) {
    // The range test comes first because it guards the array index: card may be as high as 255.
    return card < 16 && present[card] ? 0 : ERR_CARD_ID;
}

// The first failing of the argument checks, in the order they are made.
int first_check(std::initializer_list<int> checks) {
    // The order of the list is part of the expectation. With an absent card and channel 24, the
    // card's code has to win over ERR_AD_CHANNEL. All entries are computed before the call, so
    // each must be harmless to evaluate even when an earlier one fails.
    for (int check : checks)
        if (check != 0) return check;
    return 0;
}

// Runs one library call and judges it. A check other than 0 is the exact code the call must return
// without reaching the card. With a check of 0 the call may return 0, -1 or a code listed in also,
// and leeway names what it may pass over. A new operation has to work out check from the same
// arguments it passes to the call.
template <typename Call>
void api(const char *name, int check, std::initializer_list<int> also, Call call, unsigned leeway = kNoLeeway) {
    const uint64_t requests_before = own_requests();
    int status_before = 0;
    // Has to come before the call, while the old last result is still stored.
    const bool status_seen = last_result(status_before);
    // From here on the log holds this call's requests, besides those of the handler and the
    // service threads, which failed_inside() skips.
    dqsim::clear_requests();
    const int result = call();
    if (check != 0) {
        if (result != check) finding(name, "not the code of the failed argument check", result);
        if (own_requests() != requests_before) finding(name, "a request after a failed argument check", result);
        int status_after = 0;
        // TC_set with item 9, for example, must leave ERR_NOT_AVAILABLE as the last result, while
        // a wrong card number must leave the earlier value in place.
        const int expected = (leeway & kCheckIsStored) ? check : status_before;
        if (status_seen && last_result(status_after) && status_after != expected)
            finding(name, "the last result changed by a failed argument check", result);
        return;
    }
    // Only success is held against a failed request. A call that returns -1 has reported it.
    if (result == 0 && failed_inside(leeway)) finding(name, "success reported after a failed request", result);
    // 0 and -1 are accepted for any function once its arguments pass; other codes have to be
    // listed by the caller.
    if (result == 0 || result == -1) return;
    for (int allowed : also)
        if (result == allowed) return;
    finding(name, "a result the header does not document", result);
}

// The first input byte picks one of five card layouts, by its remainder: byte 7, for example,
// gives 7 % 5 = 2, the layout with cards 5 and 2.
dqsim::Setup setup_from(uint8_t choice) {
    switch (choice % 5) {
    case 0: return dqsim::cards({0});
    case 1: return dqsim::cards({0, 3});
    case 2: {
        dqsim::Setup setup = dqsim::cards({5, 2});
        // The driver reports one card although two are placed, so the count and the cards
        // disagree.
        setup.reported_count = 1;
        return setup;
    }
    case 3: return dqsim::cards({16, 1});  // one number without a table slot
    default: {
        dqsim::Setup setup;
        // No card at all, the layout for which start() has to accept ERR_NO_CARD.
        setup.cards.clear();
        return setup;
    }
    }
}

// The commands a failure can be injected into. Unlike kOwnCommands, the list includes the
// interrupt query and acknowledge, so the signal handler and the service threads meet failures
// too.
const unsigned long kCommands[] = {0,
                                   cmd::kByteRead,
                                   cmd::kByteWrite,
                                   cmd::kWordRead,
                                   cmd::kWordWrite,
                                   cmd::kCardCount,
                                   cmd::kEnumerate,
                                   cmd::kIrqEnable,
                                   cmd::kIrqRelease,
                                   cmd::kIrqQuery,
                                   cmd::kIrqAcknowledge,
                                   cmd::kIrqStatus,
                                   cmd::kSampling,
                                   cmd::kSamplingResults};

class Run {
public:
    // Keeps a reference: operations go on reading where the caller's choice of cards left off.
    explicit Run(Input &in) : in_(in) {}

    // Takes one byte to choose the operation, then as many as that operation needs. The variables
    // at the top are output buffers for the calls. Cases 0 to 45 and the default fill the 47
    // remainders, so a new case needs a larger divisor too, and renumbering gives saved inputs
    // another meaning.
    void operation() {
        unsigned char byte = 0;
        unsigned short word = 0;
        unsigned int item = 0;
        float volts = 0;
        // One value for each of the A/D channels 0 to 23, as the read of all channels needs.
        unsigned short values[24];
        switch (in_.byte() % 47) {
        case 0: start(); break;
        case 1: {
            // A close takes no arguments to check and has a descriptor rule of its own, so it is
            // judged here and not by api().
            dqsim::clear_requests();
            const int result = DQ76180B_close();
            if (result != 0 && result != -1) finding("close", "a result the header does not document", result);
            if (result == 0 && failed_inside(kNoLeeway)) finding("close", "success reported after a failed request", result);
            // Checked after success only: a close that failed may leave the descriptor open, and a
            // later one can then try again.
            if (result == 0 && dqsim::open_descriptors() != 0) finding("close", "a descriptor left open", result);
            break;
        }
        case 2: {
            const unsigned char c = card();
            api("info", card_check(c), {}, [&] { return DQ76180B_info(c, &word); });
            break;
        }
        case 3: {
            const unsigned char c = card();
            // The call returns the last result, and TC_set or TC_read with an item above 8 stores
            // ERR_NOT_AVAILABLE there. The code can therefore come back here although the card is
            // present.
            api("initial_calibration", card_check(c), {ERR_NOT_AVAILABLE},
                [&] { return DQ76180B_initial_calibration(c); });
            break;
        }
        case 4: {
            // Declarators are initialised from left to right, so the card is read before the
            // channel and the code. One byte in eight gives code 255 directly, as the bytes 224 to
            // 255 of up_to() would seldom hit it.
            const unsigned char c = card(), channel = in_.up_to(23), code = in_.byte() % 8 == 0 ? 255 : in_.up_to(3);
            // 255 is accepted next to the codes 0 to 3. Other values have to be refused, after the
            // card and the channel.
            const bool known = code <= 3 || code == 255;
            api("AD_config_set", first_check({card_check(c), channel > 23 ? ERR_AD_CHANNEL : 0, known ? 0 : ERR_PARAMETER}),
                {}, [&] { return DQ76180B_AD_config_set(c, channel, code); });
            break;
        }
        case 5: {
            const unsigned char c = card(), channel = in_.up_to(23);
            api("AD_config_read", ad_check(c, channel), {ERR_PARAMETER},
                [&] { return DQ76180B_AD_config_read(c, channel, &byte); });
            break;
        }
        case 6:
        case 7:
        case 8: {
            // Three case numbers lead here, so single reads come up three times as often as most
            // operations. The three functions share their checks and result codes, and the channel
            // picks one: 0 the calibrated value, 1 the uncalibrated value, 2 the raw data, 3 the
            // calibrated value again.
            const unsigned char c = card(), channel = in_.up_to(23);
            // Lets the simulated conversion finish first in most runs, so that the read does not
            // poll until it times out.
            conversion_time();
            api(
                "AD single read", ad_check(c, channel), {ERR_NOT_AVAILABLE, ERR_AD_TIMEOUT},
                [&] {
                    if (channel % 3 == 0) return DQ76180B_AD_value_read(c, channel, &volts);
                    if (channel % 3 == 1) return DQ76180B_AD_value_read_no_calibration(c, channel, &volts);
                    return DQ76180B_AD_data_read_no_calibration(c, channel, &word);
                },
                kReadyPollsMayFail);
            break;
        }
        case 9: {
            // Modes 0 to 10 are accepted, so 11 is the first one refused.
            const unsigned char c = card(), mode = in_.up_to(10);
            api("AD_integral_start", first_check({card_check(c), mode > 10 ? ERR_PARAMETER : 0}), {},
                [&] { return DQ76180B_AD_integral_start(c, mode); });
            break;
        }
        case 10: {
            const unsigned char c = card();
            api("AD_integral_stop", card_check(c), {}, [&] { return DQ76180B_AD_integral_stop(c); });
            break;
        }
        case 11: {
            const unsigned char c = card();
            api("AD_integral_all_read", card_check(c), {}, [&] { return DQ76180B_AD_integral_all_read(c, values); });
            break;
        }
        case 12: {
            const unsigned char c = card(), port = in_.up_to(1), direction = in_.up_to(1);
            api("TTL_IO_config_set", ttl_check(c, port, direction > 1), {},
                [&] { return DQ76180B_TTL_IO_config_set(c, port, direction); });
            break;
        }
        case 13: {
            const unsigned char c = card(), port = in_.up_to(1);
            api("TTL_IO_config_read", ttl_check(c, port), {}, [&] { return DQ76180B_TTL_IO_config_read(c, port, &byte); });
            break;
        }
        case 14: {
            // Any byte is a valid pattern for the eight lines, so there is no check on the data.
            const unsigned char c = card(), port = in_.up_to(1), data = in_.byte();
            api("TTL_IO_port_set", ttl_check(c, port), {}, [&] { return DQ76180B_TTL_IO_port_set(c, port, data); });
            break;
        }
        case 15: {
            const unsigned char c = card(), port = in_.up_to(1);
            api("TTL_IO_port_read", ttl_check(c, port), {}, [&] { return DQ76180B_TTL_IO_port_read(c, port, &byte); });
            break;
        }
        case 16: {
            // The point can be 8 or more, yet no check is expected for it: such a call has to end
            // in 0 or -1 like one with a point from 0 to 7. The state is checked, and after the
            // port.
            const unsigned char c = card(), port = in_.up_to(1), point = in_.up_to(7), state = in_.up_to(1);
            api("TTL_IO_point_set", ttl_check(c, port, state > 1), {},
                [&] { return DQ76180B_TTL_IO_point_set(c, port, point, state); });
            break;
        }
        case 17: {
            const unsigned char c = card(), port = in_.up_to(1), point = in_.up_to(7);
            api("TTL_IO_point_read", ttl_check(c, port), {},
                [&] { return DQ76180B_TTL_IO_point_read(c, port, point, &byte); });
            break;
        }
        case 18: {
            const unsigned char c = card(), port = in_.up_to(1), code = in_.up_to(3);
            api("TTL_IO_debounce_time_set", ttl_check(c, port, code > 3), {},
                [&] { return DQ76180B_TTL_IO_debounce_time_set(c, port, code); });
            break;
        }
        case 19: {
            const unsigned char c = card(), port = in_.up_to(1);
            api("TTL_IO_debounce_time_read", ttl_check(c, port), {},
                [&] { return DQ76180B_TTL_IO_debounce_time_read(c, port, &byte); });
            break;
        }
        case 20:
        case 21: {
            const unsigned char c = card(), channel = in_.up_to(1);
            // The fields are filled from left to right and may lie outside their ranges. No
            // argument check is expected for them, so the result has to be 0 or -1 whatever they
            // hold.
            TC_Setup setup{in_.up_to(2), in_.dword(), in_.up_to(4), in_.word(), in_.up_to(1)};
            // The channel also picks the function: channel 0 goes to timer_set and channel 1 to
            // counter_set. The refused channel 2 tests timer_set.
            const bool timer = channel % 2 == 0;
            api("timer/counter_set", tc_check(c, channel), {}, [&] {
                return timer ? DQ76180B_timer_set(c, channel, &setup) : DQ76180B_counter_set(c, channel, &setup);
            });
            break;
        }
        case 22: {
            const unsigned char c = card(), channel = in_.up_to(1);
            const PWM_Setup setup{in_.up_to(2), in_.word(), in_.word()};
            api("PWM_set", tc_check(c, channel), {}, [&] { return DQ76180B_PWM_set(c, channel, &setup); });
            break;
        }
        case 23: {
            const unsigned char c = card(), channel = in_.up_to(1), code = in_.up_to(2);
            // An unknown code is answered with ERR_TC_CHANNEL, the same code as for a wrong
            // channel, and not with ERR_VALUE as in other calls.
            api("quadrature_set", first_check({tc_check(c, channel), code > 2 ? ERR_TC_CHANNEL : 0}), {},
                [&] { return DQ76180B_quadrature_set(c, channel, code); });
            break;
        }
        case 24:
        case 25: {
            const unsigned char c = card(), channel = in_.up_to(1);
            const bool run = in_.byte() % 2 == 0;
            api("TC_start/stop", tc_check(c, channel), {},
                [&] { return run ? DQ76180B_TC_start(c, channel) : DQ76180B_TC_stop(c, channel); });
            break;
        }
        case 26: {
            const unsigned char c = card(), channel = in_.up_to(1), number = in_.up_to(8);
            const uint32_t value = in_.dword();
            // Item 9 on a valid card and channel gives ERR_NOT_AVAILABLE and the leeway for a
            // stored code. With a wrong card as well, the card's code comes first and nothing may
            // be stored.
            const int check = first_check({tc_check(c, channel), number > 8 ? ERR_NOT_AVAILABLE : 0});
            api("TC_set", check, {}, [&] { return DQ76180B_TC_set(c, channel, number, value); },
                check == ERR_NOT_AVAILABLE ? kCheckIsStored : kNoLeeway);
            break;
        }
        case 27: {
            const unsigned char c = card(), channel = in_.up_to(1), number = in_.up_to(8);
            const int check = first_check({tc_check(c, channel), number > 8 ? ERR_NOT_AVAILABLE : 0});
            api("TC_read", check, {}, [&] { return DQ76180B_TC_read(c, channel, number, &item); },
                check == ERR_NOT_AVAILABLE ? kCheckIsStored : kNoLeeway);
            break;
        }
        case 28: {
            // The value is any byte. Which values are refused is not predicted here, so
            // ERR_PARAMETER is allowed but not demanded.
            const unsigned char c = card(), channel = in_.up_to(1), selector = in_.up_to(2), value = in_.byte();
            api("TC_input_polarity_set", first_check({tc_check(c, channel), selector > 2 ? ERR_VALUE : 0}),
                {ERR_PARAMETER}, [&] { return DQ76180B_TC_input_polarity_set(c, channel, selector, value); });
            break;
        }
        case 29: {
            // Reading accepts selectors 0 and 1, while setting also accepts 2, so the limits of
            // the two cases differ on purpose.
            const unsigned char c = card(), channel = in_.up_to(1), selector = in_.up_to(1);
            api("TC_input_polarity_read", first_check({tc_check(c, channel), selector > 1 ? ERR_VALUE : 0}), {},
                [&] { return DQ76180B_TC_input_polarity_read(c, channel, selector, &byte); });
            break;
        }
        case 30: {
            const unsigned char c = card(), channel = in_.up_to(1), value = in_.up_to(1);
            api("TC_output_polarity_set", first_check({tc_check(c, channel), value > 1 ? ERR_VALUE : 0}), {},
                [&] { return DQ76180B_TC_output_polarity_set(c, channel, value); });
            break;
        }
        case 31: {
            const unsigned char c = card(), channel = in_.up_to(1);
            api("TC_output_polarity_read", tc_check(c, channel), {},
                [&] { return DQ76180B_TC_output_polarity_read(c, channel, &byte); });
            break;
        }
        case 32: {
            const unsigned char c = card();
            const unsigned short mask = in_.word();
            api("IRQ_mask_set", card_check(c), {}, [&] { return DQ76180B_IRQ_mask_set(c, mask); });
            break;
        }
        case 33: {
            const unsigned char c = card();
            api("IRQ_mask_read", card_check(c), {}, [&] { return DQ76180B_IRQ_mask_read(c, &word); });
            break;
        }
        case 34: {
            const unsigned char c = card(), polarity = in_.up_to(1);
            api("IRQ_IO_polarity_set", first_check({card_check(c), polarity > 1 ? ERR_VALUE : 0}), {},
                [&] { return DQ76180B_IRQ_IO_polarity_set(c, polarity); });
            break;
        }
        case 35: {
            const unsigned char c = card();
            api("IRQ_IO_polarity_read", card_check(c), {}, [&] { return DQ76180B_IRQ_IO_polarity_read(c, &byte); });
            break;
        }
        case 36: {
            const unsigned char c = card();
            api("IRQ_status_read", card_check(c), {}, [&] { return DQ76180B_IRQ_status_read(c, &word); });
            break;
        }
        case 37: {
            const unsigned char c = card();
            api("IRQ_enable", card_check(c), {}, [&] { return DQ76180B_IRQ_enable(c); });
            break;
        }
        case 38: {
            const unsigned char c = card();
            api("IRQ_disable", card_check(c), {}, [&] { return DQ76180B_IRQ_disable(c); });
            break;
        }
        case 39: {
            const unsigned char c = card();
            // One time in four the callback is null. That is no argument error here: for a present
            // card the call still has to return 0 or -1.
            const DQ76180B_Callback callback = in_.byte() % 4 == 0 ? nullptr : count_callback;
            api("IRQ_process_link", card_check(c), {}, [&] { return DQ76180B_IRQ_process_link(c, callback); });
            break;
        }
        case 40: {
            // Half of the time the card is any byte, to reach numbers far beyond the table. Absent
            // cards below 16 are not refused by the primitives, so for them the result has to be 0
            // or -1.
            const unsigned char c = in_.byte() < 128 ? card() : in_.byte(), space = in_.byte() % 2;
            // Mostly offsets up to 255, where the registers used in these tests lie. About one
            // time in sixteen it is a full 32-bit offset.
            const unsigned long offset = in_.byte() < 16 ? in_.dword() : in_.byte();
            const uint8_t kind = in_.byte() % 4;
            const uint16_t value = in_.word();
            // The primitives only refuse a card beyond the table.
            api("register primitive", c >= 16 ? ERR_CARD_ID : 0, {}, [&] {
                switch (kind) {
                case 0: return DQ76180B_WriteByte(c, space, offset, static_cast<unsigned char>(value));
                case 1: return DQ76180B_WriteWord(c, space, offset, value);
                case 2: return DQ76180B_ReadByte(c, space, offset, &byte);
                default: return DQ76180B_ReadWord(c, space, offset, &word);
                }
            });
            break;
        }
        case 41: {
            dqsim::Failure failure;
            failure.command = kCommands[in_.byte() % std::size(kCommands)];
            failure.offset = in_.byte() < 200 ? -1 : in_.byte();
            // Lets 0 to 7 matching requests through first, so that a failure can also strike in
            // the middle of a call that makes several.
            failure.skip = in_.byte() % 8;
            failure.times = in_.byte() % 16 == 0 ? -1 : 1 + in_.byte() % 3;
            // The simulator holds a limited number of rules. The count includes rules already used
            // up and goes back to 0 only when all are cleared. The input bytes are consumed even
            // if the rule is not added.
            if (failure_rules_ < dqsim::kMaxFailureRules) {
                dqsim::inject(failure);
                ++failure_rules_;
            }
            break;
        }
        case 42:
            dqsim::clear_failures();
            // Has to be reset together with the simulator's rules, or later failures would be left
            // out although there is room.
            failure_rules_ = 0;
            break;
        case 43: {
            const std::vector<uint32_t> &numbers = sim_cards_;
            const uint8_t pick = in_.byte(), source = in_.byte();
            // The test for an empty list also prevents a division by zero in the remainder. The
            // numbers are those of the simulated cards, so an interrupt can come from a card the
            // library has not taken up, such as number 16.
            if (!numbers.empty()) dqsim::fire_interrupt(numbers[pick % numbers.size()], source % dqsim::kSources);
            break;
        }
        // Moves the simulated clock by up to 65535 * 1000 ns, about 65 ms, in steps of one
        // microsecond.
        case 44: dqsim::advance(uint64_t{in_.word()} * 1000); break;
        case 45: {
            const uint8_t pick = in_.byte(), port = in_.byte() % 2, levels = in_.byte();
            if (!sim_cards_.empty()) dqsim::set_ttl_inputs(sim_cards_[pick % sim_cards_.size()], port, levels);
            break;
        }
        default: {
            // Any 32-bit pattern, negative and unknown codes included: there has to be a text for
            // each.
            const int result = static_cast<int>(in_.dword());
            if (DQ76180B_strerror(result) == nullptr || DQ76180B_version() == nullptr)
                finding("strerror/version", "NULL", result);
            break;
        }
        }
    }

    void start() {
        dqsim::clear_requests();
        const int result = DQ76180B_initial();
        // Starting may fail, because failures can have been injected before a later start and one
        // layout has no cards.
        if (result != 0 && result != ERR_NO_CARD && result != -1)
            finding("initial", "a result the header does not document", result);
        if (result == 0 && failed_inside(kEnumerationMayFail))
            finding("initial", "success reported after a failed request", result);
        // Holds whatever the result was. A start without a close before it must not add a second
        // descriptor, and a failed one still keeps its own open.
        if (dqsim::open_descriptors() != 1) finding("initial", "not exactly one descriptor open", result);
        // Done after failed starts too, because the set of cards the library knows may have
        // changed.
        refresh_present();
    }

    void set_cards(const dqsim::Setup &setup) {
        sim_cards_.clear();
        // Keeps the simulator's card numbers, which can differ from present[]: this list says
        // where interrupts and TTL levels can be applied, the other what the library accepts.
        for (const dqsim::CardPlacement &placement : setup.cards) sim_cards_.push_back(placement.number);
    }

private:
    unsigned char card() {
        const uint8_t choice = in_.byte();
        // Five bytes in eight pick a present card, so that most calls get past the card check.
        // With cards 0 and 3 present, choice 5 gives 5 % 2 = 1 and so card 3.
        if (choice < 160) {
            unsigned count = 0;
            unsigned char cards[16];
            for (unsigned char c = 0; c < 16; ++c)
                if (present[c]) cards[count++] = c;
            if (count > 0) return cards[choice % count];
        }
        // Also reached when no card is present. Choice 200 gives 200 % 17 = 13, and a remainder of
        // 16 is the first number beyond the table. From 224 on the byte itself is the card number.
        return choice < 224 ? choice % 17 : choice;
    }

    int ad_check(unsigned char c, unsigned char channel) {
        return first_check({card_check(c), channel > 23 ? ERR_AD_CHANNEL : 0});
    }
    int ttl_check(unsigned char c, unsigned char port, bool bad_value = false) {
        // The order is card, port, value: a bad value is expected to show only when the first two
        // are right.
        return first_check({card_check(c), port > 1 ? ERR_TTL_PORT : 0, bad_value ? ERR_VALUE : 0});
    }
    int tc_check(unsigned char c, unsigned char channel) {
        return first_check({card_check(c), channel > 1 ? ERR_TC_CHANNEL : 0});
    }

    // A conversion's time before a single read, except twice per input:
    // a read that times out polls 65535 times.
    void conversion_time() {
        // The byte is consumed in either case, so the limit on slow reads does not shift how the
        // rest of the input is decoded.
        if (in_.byte() % 8 == 0 && slow_reads_ < 2) {
            ++slow_reads_;
            return;
        }
        dqsim::advance(dqsim::kConversionNs);
    }

    Input &in_;
    std::vector<uint32_t> sim_cards_;
    int slow_reads_ = 0;
    unsigned failure_rules_ = 0;
};

bool wait_for_threads(int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Service threads may need a moment to end after a close, so the count is polled every
    // millisecond for up to ten seconds. It has to match exactly; a lower count would not pass
    // either.
    while (thread_count() != expected) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// libFuzzer calls this once, before the first input. Findings and libFuzzer's own report go to
// stderr and stay visible.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The start-up and close lines are not the fuzzer's output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The fuzzer's own threads have started by the first input.
    if (baseline_threads == 0) baseline_threads = thread_count();
    Input in(data, size);
    const dqsim::Setup setup = setup_from(in.byte());
    dqsim::reset(setup);
    Run run(in);
    run.set_cards(setup);
    // Each input begins with a start, after the simulator has its cards. This also replaces the
    // card table left by the previous input, which is a global.
    run.start();
    // The limit of 256 operations bounds the time a long input can take. The last operation may
    // run past the end of the data and then reads zeros.
    for (int operations = 0; in.more() && operations < 256; ++operations) run.operation();

    // Has to come before the final close, which an injected failure could otherwise make fail.
    dqsim::clear_failures();
    // A close that reports an error is tried again, three attempts in all. The loop needs no body,
    // as the call is in its condition.
    for (int attempt = 0; attempt < 3 && DQ76180B_close() != 0; ++attempt) {
    }
    // The results of this start and close are not looked at: with no cards placed the start may
    // rightly fail. What counts is the state checked below.
    DQ76180B_initial();
    DQ76180B_close();
    if (dqsim::open_descriptors() != 0) finding("end of input", "a descriptor left open", 0);
    // Left until after the last close, since threads that are still needed would otherwise be
    // taken for leftovers.
    if (!wait_for_threads(baseline_threads)) finding("end of input", "a service thread left behind", thread_count());
    return 0;
}
