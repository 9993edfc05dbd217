// SPDX-License-Identifier: MIT
// What the frame family shares with the card service.
#pragma once

#include <cstdint>

#include "dq76180b/driver.hpp"

namespace dq76180b {

// The cards the latest start found, as it found them, in its order (an
// index that repeats a card number is there again); their count.
unsigned started_cards(CardRecord order[kMaxCards]);

}  // namespace dq76180b
