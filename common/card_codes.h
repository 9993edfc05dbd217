// SPDX-License-Identifier: MIT
// The card's codes and the one name each front end (the tool, the scope,
// the Python binding, the docs) gives them: one table per kind. The library
// and the simulator keep their own knowledge of what a code does to the
// registers; these tables only name codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dq76180b {

struct CodeName {
    unsigned code;
    const char *name;
};

// A table of one kind of code, one name a code. (The binding also reads the
// spellings its 1.0 wrote; those are its own, in enums.py.)
struct CodeTable {
    const char *kind;  // what the binding calls the kind: its enum
    const CodeName *names;
    std::size_t count;

    const CodeName *begin() const { return names; }
    const CodeName *end() const { return names + count; }
    const char *name_of(unsigned code) const;  // null for a code with no name
};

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

// The timer/counter items of DQ76180B_TC_set and DQ76180B_TC_read.
enum class TcItem : unsigned char {
    control = 0,
    mode = 1,
    ti_mode = 2,
    to_mode = 3,
    retrigger = 4,
    preset = 5,
    count = 6,
    pulse_width = 7,
    quadrature = 8,
};

// Continuous sampling: mode 0 keeps the latest code, mode m the mean of
// m x 50 conversions.
constexpr unsigned kLastSamplingMode = 10;

extern const CodeTable kTtlDirections;  // Direction
extern const CodeTable kTtlDebounces;   // Debounce
extern const CodeTable kTcModes;        // TcMode: the mode register
extern const CodeTable kTcTiModes;      // TiMode
extern const CodeTable kTcToModes;      // ToMode
extern const CodeTable kTcRetriggers;   // Retrigger
extern const CodeTable kTcQuadratureCodes;  // Quadrature
extern const CodeTable kPolarities;     // Polarity: a polarity bit, the card's sense or inverted
extern const CodeTable kIrqEdges;       // the interrupt polarity by the TTL edge it fires on
extern const CodeTable kTcItems;        // TcItem, by the names the tool gives the items
// The lockable resources (DQ76180B_LOCK_*): "ttl", "tc", "ad" with the port
// or channel after the name ("ttl1", "ad7"), "sampling" alone.
extern const CodeTable kLockResources;  // LockResource

// The tables the binding mirrors (all but kIrqEdges, whose codes it calls
// Polarity), for the check that holds the two together.
extern const CodeTable *const kNamedTables[];
extern const std::size_t kNamedTableCount;

// Interrupt sources, by bit of the source word: ttl0.0 .. ttl0.7, tc0, tc1.
constexpr unsigned kIrqSources = 10;
// The name of bit `bit` (below kIrqSources) into `out`: "ttl0.3", "tc1".
void irq_source_name(unsigned bit, char (&out)[8]);

}  // namespace dq76180b
