// SPDX-License-Identifier: MIT
// The values of settings, in one number syntax: decimal numbers without a
// sign or leading zero for counts, numbers and channels; hex with 0x (or
// decimal) for addresses; decimal reals with an optional sign and exponent
// for volts, hertz and phases. No octal, no locale, no trailing text.
//
// Each parser returns why the text is refused, phrased to follow the name of
// what it should be ("card number 'x' is not a decimal number"), or an empty
// string when it takes the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim_analog.h"

namespace dqsim {

// A piece of a setting as a message shows it: printable, short enough for
// a line, and in quotes.
std::string shown(std::string_view text);
std::string quoted(std::string_view text);

std::string parse_decimal(std::string_view text, uint32_t max, uint32_t &value);
std::string parse_address(std::string_view text, uint32_t &address);
std::string parse_real(std::string_view text, double &value);
// dc,VOLTS | sine,AMPLITUDE,OFFSET,HZ[,PHASE] | ramp,AMPLITUDE,OFFSET,HZ[,PHASE]
std::string parse_signal(std::string_view text, Signal &signal);

// Window addresses lie in the 16-bit I/O space of the PC.
constexpr uint32_t kMaxAddress = 0xffff;

}  // namespace dqsim
