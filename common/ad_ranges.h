// SPDX-License-Identifier: MIT
// The input ranges of an A/D channel: the library's range codes, the names
// the tool, the scope and recordings share, and the volts of a 16-bit result.
#pragma once

#include <cstdint>

namespace dq76180b {

struct AdRange {
    unsigned char code;  // the library's range code
    const char *name;    // readable name, as recordings write it
    bool bipolar;        // results are signed 16-bit values
    double low_volts;    // the ends of the range (0 and 0 for a stopped channel)
    double high_volts;
};

constexpr unsigned char kAdRangeOff = 255;  // the code that stops a channel

// The four ranges, then off: the order range selectors and help list them.
inline constexpr AdRange kAdRanges[] = {
    {0, "0..5V", false, 0.0, 5.0},
    {1, "+-5V", true, -5.0, 5.0},
    {2, "0..10V", false, 0.0, 10.0},
    {3, "+-10V", true, -10.0, 10.0},
    {kAdRangeOff, "off", false, 0.0, 0.0},
};

// The range of a code, off included; null for a code the card does not know.
const AdRange *find_ad_range(unsigned code);

// The voltage of a conversion result in the range; 0 for a stopped channel.
double ad_volts(const AdRange &range, uint16_t raw);

}  // namespace dq76180b
