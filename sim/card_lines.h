// SPDX-License-Identifier: MIT
// Signals inside one simulated card between the TTL ports and the
// timer/counter channels, whose inputs and outputs share the port lines.
// Everything here runs with the simulator lock held.
#pragma once

#include <cstdint>

#include "sim_core.h"

namespace dqsim {

// The levels that a port's eight lines carry now.
uint8_t ttl_line_levels(const SimCard &card, unsigned port);

// The timer/counter outputs that drive port 1 lines instead of the port's
// data latch: `mask` marks the driven lines, `levels` their levels, and
// `pulsed` the lines that went through a whole pulse (or more) since the
// previous call, so that no edge is lost to a large time step.
void ttl_drive_port1_pins(SimCard &card, uint8_t mask, uint8_t levels, uint8_t pulsed);

}  // namespace dqsim
