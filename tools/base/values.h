// SPDX-License-Identifier: MIT
// Parsing of the values on the command line. Each parser names the option
// or argument it reads and says what is accepted when it refuses a value;
// nothing is clamped or cut to fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card_names.h"

namespace dq76180b::tool {

// Whole numbers in decimal, 0x hexadecimal or 0b binary, within [min, max].
uint64_t parse_unsigned(const std::string &text, const std::string &what, uint64_t min, uint64_t max);

// A time in seconds: "0.05", "50ms", "2s", "5min" (also us and h).
double parse_seconds(const std::string &text, const std::string &what, bool zero_allowed);

// Channel lists such as "0-7,12": ascending, no channel twice, all <= last.
std::vector<unsigned> parse_channel_list(const std::string &text, const std::string &what, unsigned last);

// A code given by its name in the table or by its number.
unsigned parse_named(const std::string &text, const std::string &what, const std::vector<NamedCode> &table);

// A name of the table, or any number 0..max (registers that hold more
// codes than have names).
uint64_t parse_name_or_number(const std::string &text, const std::string &what, const std::vector<NamedCode> &table,
                              uint64_t max);

// An A/D range by name (0..5V, +-5V, 0..10V, +-10V, off) or code (0..3, 255).
unsigned parse_ad_range(const std::string &text, const std::string &what);

// PORT or PORT.LINE of a TTL port: "1", "0.3".
struct PortLine {
    unsigned port;
    std::optional<unsigned> line;
};
PortLine parse_port_line(const std::string &text, const std::string &what);

// "0x49" and "01001001": a byte as the text output shows it.
std::string hex_byte(unsigned value);
std::string binary_byte(unsigned value);

std::string join(const std::vector<std::string> &words, const std::string &separator);

}  // namespace dq76180b::tool
