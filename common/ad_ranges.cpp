// SPDX-License-Identifier: MIT
#include "ad_ranges.h"

namespace dq76180b {

const AdRange *find_ad_range(unsigned code) {
    for (const AdRange &range : kAdRanges)
        if (range.code == code) return &range;
    return nullptr;
}

// The 65536 steps span the range. Steps times the span is an integer below
// 2^24, so the result is exact in float too: the library's reading, to the bit.
double ad_volts(const AdRange &range, uint16_t raw) {
    const double steps = range.bipolar ? static_cast<double>(static_cast<int16_t>(raw)) : static_cast<double>(raw);
    return steps * (range.high_volts - range.low_volts) / 65536.0;
}

}  // namespace dq76180b
