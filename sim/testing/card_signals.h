// SPDX-License-Identifier: MIT
// Records the signals between parts of the simulated card (port 0 line
// changes, ends of a timer/counter count) for tests of the card models.
// These signals never leave the simulator: a test program that looks at
// them builds the simulator's objects in (with card_signals.cpp), in place
// of the installed library.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace dqtest {

namespace card_signals {

using Change = std::pair<uint8_t, uint8_t>;  // port 0 levels before, after

// The changes since the last call or power-up, oldest first.
std::vector<Change> take_changes();
// Ends of a channel's count signalled since power-up.
unsigned events(unsigned channel);

}  // namespace card_signals

// Registers `count` card models that claim nothing, as a part of the card
// would at load.
void register_idle_models(unsigned count);

}  // namespace dqtest
