// SPDX-License-Identifier: MIT
// The simulator's C++ control layer, private to it: the C control API of
// include/dq76180b_sim.h is built over it and is all that leaves the library.
//
// The simulator serves "/dev/DQ76180B" inside the process: it answers the
// driver requests of the library from a model of the cards. Every function
// here takes the simulator's lock itself; call them from any thread, never
// from a signal handler.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dq76180b/driver.hpp"

namespace dqsim {

using dq76180b::CardRecord;

enum class Window { Base, Tc };

struct CardPlacement {
    int index = 0;                // enumeration index 0..15 at which the card answers
    uint32_t number = 0;          // card number it reports (16 or more is possible)
    uint32_t base_address = 0;    // 0: the default address of its index
    uint32_t tc_address = 0;      // 0: the default address of its index
};

struct Setup {
    bool device_node = true;               // false: open fails with ENOENT
    std::vector<CardPlacement> cards = {CardPlacement{}};
    int reported_count = -1;               // card-count reply; -1: the number of cards
    bool real_time = false;                // clock follows the wall clock (the demo's)
};

// What makes a setup impossible: more than 16 cards, an index outside 0..15
// or taken twice, two windows at one address (among the addresses the cards
// end up with), a reported count outside -1..255, and with distinct_numbers
// a card number given twice. `card` and `other` are positions in setup.cards of the cards
// involved (other <= card), `field` and `other_field` what of them clashes.
struct SetupProblem {
    enum Field { None, Count, Index, Number, Base, Tc };
    std::string reason;  // empty: the setup is possible
    size_t card = 0;
    Field field = None;
    size_t other = 0;
    Field other_field = None;
    explicit operator bool() const { return !reason.empty(); }
};
SetupProblem setup_problem(const Setup &setup, bool distinct_numbers = true);

// Powers every card up afresh: registers, models, log, failures, clock at 0.
// A setup with a setup_problem() ends the process with a message; two cards
// may have one number here (what the library does with them is tested), and
// the controls then reach the first.
void reset(const Setup &setup = Setup{});
// One card with each of the given numbers, at indexes 0, 1, ...
Setup cards(const std::vector<uint32_t> &numbers);
uint32_t default_base_address(int index);
// Bytes of register space in each window; requests beyond it fail (EINVAL).
constexpr uint16_t kWindowBytes = 256;
uint32_t default_tc_address(int index);

// Register contents, without the side effects that a request would have.
// The card is named by its card number; width is 1 or 2, and offset + width
// at most kWindowBytes (anything else ends the process with a message).
void poke(uint32_t card, Window window, int width, uint16_t offset, uint16_t value);
uint16_t peek(uint32_t card, Window window, int width, uint16_t offset);

// Request log, oldest first. The log keeps the latest kLogCapacity requests.
constexpr size_t kLogCapacity = 8192;
struct Request {
    unsigned long command;
    CardRecord in;   // as the caller handed it over
    CardRecord out;  // as the simulator handed it back
    int result;
    int error;       // errno of a failed request, else 0
};
std::vector<Request> requests();
void clear_requests();
void set_logging(bool on);
// Requests of one command (0: of every command) since the last reset, logged or not.
uint64_t request_count(unsigned long command = 0);

// Register requests of the log, in order, decoded.
struct RegisterAccess {
    bool write;
    Window window;
    int width;        // 1 or 2 bytes
    uint16_t offset;
    uint16_t value;   // written, or read back
    int result;
};
bool operator==(const RegisterAccess &a, const RegisterAccess &b);
std::vector<RegisterAccess> register_accesses();
std::string describe(const RegisterAccess &access);

// Failure injection: requests that match fail with -1 and errno `error`.
struct Failure {
    unsigned long command = 0;  // 0: any command
    int offset = -1;            // register offset to match; -1: any
    int skip = 0;               // let this many matching requests pass first
    int times = -1;             // fail this many; -1: every one
    int error = EIO;
    int reply_value = -1;       // 0..0xffff: value field handed back anyway
};
// At most kMaxFailureRules rules: one more ends the process with a message.
constexpr unsigned kMaxFailureRules = 16;
void inject(const Failure &failure);
void clear_failures();

// Simulated time in nanoseconds. With the manual clock (tests), time moves
// only through advance().
void advance(uint64_t nanoseconds);
uint64_t now();
// How often the real-time clock's thread has woken up since it started: it
// sleeps while no card that can raise interrupts has an event due.
uint64_t clock_wakeups();

// The simulated descriptor: open count and asynchronous-notification state.
int open_descriptors();
int owner_pid();
bool async_notification();

}  // namespace dqsim
