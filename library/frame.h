// SPDX-License-Identifier: MIT
// What the frame family shares with service mode and the card service.
#pragma once

#include <cstdint>

#include "dq76180b/driver.hpp"

namespace dq76180b {

// The four start-up lines of one card, on standard output.
void print_card(const CardRecord &card);
// The card numbers the latest start found, in its order; their count.
unsigned started_cards(uint8_t order[kMaxCards]);

}  // namespace dq76180b
