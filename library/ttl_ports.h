// SPDX-License-Identifier: MIT
// TTL port registers, shared by the TTL family and the timer/counter setups
// that switch a port's direction for their signals.
#pragma once

namespace dq76180b {

constexpr unsigned char kTtlPorts = 2;
constexpr unsigned char kPortInput = 0;
constexpr unsigned char kPortOutput = 1;

// Writes a direction code to a port's direction register (byte access).
int write_ttl_direction(unsigned char card, unsigned char port, unsigned char direction);

}  // namespace dq76180b
