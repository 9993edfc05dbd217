// SPDX-License-Identifier: MIT
// What the frame family shares with service mode and the card service.
#pragma once

#include <cstdint>

#include "dq76180b/driver.hpp"

namespace dq76180b {

// The four start-up lines of one card, on standard output.
void print_card(const CardRecord &card);
// The cards the latest start found, as it found them, in its order (an
// index that repeats a card number is there again); their count.
unsigned started_cards(CardRecord order[kMaxCards]);

}  // namespace dq76180b
