// SPDX-License-Identifier: MIT
// The outputs' safe state, put on the cards when the service stops.
#pragma once

#include <vector>

#include "config.h"

namespace dq76180bd {

// Every step through the library, each logged; a failing step does not
// stop the rest. The library must still be started on the cards, and no
// client call may run. True when every step succeeded.
bool apply_safe_state(const std::vector<CardSafeState> &cards);

}  // namespace dq76180bd
