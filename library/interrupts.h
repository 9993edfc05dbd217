// SPDX-License-Identifier: MIT
// What start-up and shutdown need of the interrupt family.
#pragma once

namespace dq76180b {

// Readies every card's interrupt state for a start (see interrupts.cpp).
void prepare_interrupts_for_start();
// Switches one enabled card's interrupt off and ends its service thread.
int disable_card_interrupts(unsigned char card);

}  // namespace dq76180b
