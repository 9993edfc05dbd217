// SPDX-License-Identifier: MIT
#include "analog_ranges.h"

namespace scope {
namespace {

// Holds a table of input ranges with their codes, names and voltage limits, finds a range by its
// code and turns a raw 16-bit code into volts.
constexpr AnalogRange kRanges[] = {
    {0, "0..5V", false, 0.0, 5.0},
    {1, "+-5V", true, -5.0, 5.0},
    {2, "0..10V", false, 0.0, 10.0},
    {3, "+-10V", true, -10.0, 10.0},
    {kStoppedCode, "off", false, 0.0, 0.0},
};

}  // namespace

const AnalogRange *analog_ranges() { return kRanges; }
int analog_range_count() { return static_cast<int>(sizeof kRanges / sizeof kRanges[0]); }

std::optional<AnalogRange> range_of_code(unsigned char code) {
    for (const AnalogRange &range : kRanges)
        if (range.code == code) return range;
    return std::nullopt;
}

// The 65536 codes span the range; the card's conversion is exact in double.
double volts_of_code(const AnalogRange &range, unsigned short raw) {
    // A bipolar code is two's complement: on +-10V, raw 0xC000 is -16384, and -16384 * 20 / 65536
    // = -5 V.
    const double counts = range.bipolar ? static_cast<double>(static_cast<short>(raw)) : static_cast<double>(raw);
    return counts * (range.high_volts - range.low_volts) / 65536.0;
}

}  // namespace scope
