// SPDX-License-Identifier: MIT
// Test controls of the simulated TTL ports: the world outside the card's
// connector. Each function takes the simulator lock; the card is named by
// its card number.
#pragma once

#include <cstdint>

namespace dqsim {

// Levels that outside equipment puts on a port's lines. An input port reads
// them unless the loopback cable brings the other port's output there.
void set_ttl_inputs(uint32_t card, unsigned port, uint8_t levels);
// The levels a port's lines carry now (what a read of its data register gives).
uint8_t ttl_lines(uint32_t card, unsigned port);
// The loopback cable between port 1 and port 0 (line n to line n); plugged
// in at power-up unless the setting ttl=open says otherwise.
void set_ttl_loopback(uint32_t card, bool plugged);

}  // namespace dqsim
