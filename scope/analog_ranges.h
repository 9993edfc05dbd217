// SPDX-License-Identifier: MIT
// The input ranges of an analog channel: the library's range codes, the
// names that the scope, the command-line tool and the recordings share, and
// the volts of a 16-bit conversion result.
#pragma once

#include <QString>

#include <optional>

namespace scope {

struct AnalogRange {
    unsigned char code;  // the library's range code
    const char *name;    // readable name, as recordings write it
    bool bipolar;        // results are signed 16-bit values
    double low_volts;    // the ends of the range (0 and 0 for a stopped channel)
    double high_volts;
};

// Every range, in the order the range selectors list them.
const AnalogRange *analog_ranges();
int analog_range_count();
std::optional<AnalogRange> range_of_code(unsigned char code);

constexpr unsigned char kStoppedCode = 255;

// The voltage of a conversion result in the range; 0 for a stopped channel.
double volts_of_code(const AnalogRange &range, unsigned short raw);

}  // namespace scope
