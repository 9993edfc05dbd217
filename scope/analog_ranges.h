// SPDX-License-Identifier: MIT
// The input ranges of an analog channel, from the table the scope shares
// with the command-line tool (ad_ranges.h), by the codes the settings hold.
#pragma once

#include <optional>

#include "ad_ranges.h"

namespace scope {

using AnalogRange = dq76180b::AdRange;
constexpr unsigned char kStoppedCode = dq76180b::kAdRangeOff;

inline std::optional<AnalogRange> range_of_code(unsigned char code) {
    const AnalogRange *range = dq76180b::find_ad_range(code);
    if (range == nullptr) return std::nullopt;
    return *range;
}

}  // namespace scope
