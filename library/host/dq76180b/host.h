// SPDX-License-Identifier: MIT
// What a process that holds the cards for other programs (the card
// service) needs of its own direct copy of the library beyond the API:
// the library's last result, so that each client keeps one of its own; the
// start's card order with both windows; whether a card's interrupts are on;
// the lock calls' argument checks. Built into that copy only: the shared
// library has none of it.
#pragma once

namespace dq76180b::host {

struct StartedCard {
    unsigned card;          // card number 0..15
    unsigned base_address;  // base window
    unsigned tc_address;    // timer/counter window
};

constexpr unsigned kMaxStartedCards = 16;

// The cards of the last successful start, in enumeration order; their count.
unsigned started_cards(StartedCard (&cards)[kMaxStartedCards]);

// The library's last result (what DQ76180B_initial_calibration() returns),
// and setting it back before a client's call.
int last_result();
void set_last_result(int result);

// True while the library has the card's interrupts enabled.
bool interrupts_enabled(unsigned char card);

// The lock calls' argument checks, in the library's order: 0, or the
// result the library gives for the first fault.
int check_lock_arguments(bool card_known, unsigned char resource, unsigned char index);

}  // namespace dq76180b::host
