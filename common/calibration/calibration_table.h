// SPDX-License-Identifier: MIT
// What a loaded table holds, behind the opaque DQ76180B_Calibration.
#pragma once

#include "DQ76180B_calibration.h"
#include "card_codes.h"

#include <string>

namespace dq76180b::calibration {

constexpr int kFormat = 1;     // the version of the file format this library reads and writes
constexpr unsigned kChannels = 24;
constexpr unsigned kRanges = 4;  // range codes 0..3; 255 (off) has no calibration

struct Unit {
    int line = 0;  // where the file set it; 0: no unit
    std::string name;
    double volts[2] = {};
    double value[2] = {};
};

struct Table {
    std::string path;
    unsigned card = 0;
    unsigned base_address = 0;
    int entry_line[kChannels][kRanges] = {};  // 0: no entry
    DQ76180B_CalEntry entries[kChannels][kRanges] = {};
    Unit units[kChannels];
};

// The code at `index` from the range's lowest level up (0..65535).
unsigned short code_at(const AdRange &range, unsigned index);
// The entry's correction of nominal volts.
double correct(const DQ76180B_CalEntry &entry, double volts);
// Why an entry cannot calibrate the range; empty when it can.
std::string entry_fault(const DQ76180B_CalEntry &entry, const AdRange &range);
// The table as the file that loads it again.
std::string serialize(const Table &table);

}  // namespace dq76180b::calibration
