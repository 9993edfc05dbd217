// SPDX-License-Identifier: MIT
// Interrupt sources of the simulated cards: controls and counters for tests.
// Every function takes the simulator's lock itself: call them from any
// thread, at any rate, never from a signal handler.
#pragma once

#include <cstdint>

namespace dqsim {

// Sources, numbered as the bits of the interrupt source word: 0-7 the lines
// of TTL port 0, 8 and 9 the two timer/counter channels.
constexpr unsigned kSourceTc0 = 8;
constexpr unsigned kSourceTc1 = 9;
constexpr unsigned kSources = 10;

// One event of a source, as if the line had an edge in the direction that
// the polarity register selects, or the channel reached the end of its
// count. The card latches it if the source is unmasked and raises an
// interrupt if its enable register is set and the driver has enabled it.
void fire_interrupt(uint32_t card, unsigned source);

// The pending value that the card's interrupt queries reply with when they
// report an interrupt; 1 unless a test sets another (which the library
// ignores, so the interrupt is reported but wakes nobody).
void set_query_reply(uint32_t card, uint16_t pending);

// Fields of the interrupt status reply, in place of the card's own state
// until clear_status_reply().
struct StatusReply {
    uint16_t word;  // record offset 26
    uint16_t tc0;   // offset 30
    uint16_t tc1;   // offset 32
};
void set_status_reply(uint32_t card, const StatusReply &reply);
void clear_status_reply(uint32_t card);

// What became of the card's interrupts since power-up.
struct InterruptCounts {
    uint64_t raised;        // interrupts the card raised to the driver
    uint64_t reported;      // interrupt queries that reported one
    uint64_t acknowledged;  // interrupt acknowledge requests
    uint64_t dropped;       // raised but unreported when the driver released the card
};
InterruptCounts interrupt_counts(uint32_t card);
uint64_t acknowledgements(uint32_t card);
// The driver signals the card's interrupts (enabled and not released).
bool interrupts_signalled(uint32_t card);

}  // namespace dqsim
