// SPDX-License-Identifier: MIT
// The simulated timer/counter channels: how their signals reach the TTL
// ports, their clocks, and test controls. Each function takes the
// simulator lock; the card is named by its card number.
#pragma once

#include <cstdint>

namespace dqsim {

// Port 1 line that carries a channel's output (PWM, or the To output).
constexpr unsigned tc_output_line(unsigned channel) { return channel; }
// Port 0 line of a channel's Ti input: counted by a counter, quadrature phase A.
constexpr unsigned tc_input_line(unsigned channel) { return 2 + 2 * channel; }
// Port 0 line of a channel's Ti gate: gate or start edge, quadrature phase B.
constexpr unsigned tc_gate_line(unsigned channel) { return 3 + 2 * channel; }

constexpr uint64_t kTimerTickNs = 1000;     // timers count microseconds
constexpr uint64_t kPwmClockHz = 33000000;  // PWM period and duty count this clock

// A channel's count now, as an item 6 read gives it, without side effects.
uint32_t tc_count(uint32_t card, unsigned channel);
// How often a channel has reached the end of its count since power-up.
uint64_t tc_events(uint32_t card, unsigned channel);

}  // namespace dqsim
