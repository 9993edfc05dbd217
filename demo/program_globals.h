// SPDX-License-Identifier: MIT
// State that every window of the demo shares.
#pragma once

#include <atomic>

// The card that every window addresses: the number the card selector shows.
extern unsigned char CardID;
// Result of the latest library call made by a window.
extern int Status;
// Interrupt callbacks since the program started, of every card. Only the
// callback, on the library's service threads, adds to it; the interrupt
// window reads it on the GUI thread.
extern std::atomic<int> counter;
