// SPDX-License-Identifier: MIT
#include "card_codes.h"

#include <cstdio>
#include <iterator>

namespace dq76180b {
namespace {

// Gives the card's numeric codes their names and turns raw conversion results into volts. Each
// array of names has static storage, and a CodeTable holds just a pointer to it and its length,
// which table() takes from the array's type. Lookups scan from the front and give a null pointer
// for a code that is not listed, so callers must test the result.
template <std::size_t N>
constexpr CodeTable table(const char *kind, const CodeName (&names)[N]) {
    return {kind, names, N};
}

constexpr CodeName kDirectionNames[] = {{0, "input"}, {1, "output"}};
constexpr CodeName kDebounceNames[] = {{0, "none"}, {1, "10ms"}, {2, "5ms"}, {3, "1ms"}};
// The codes have gaps (no 2, nothing from 5 to 7), so a code is not an index; name_of() compares
// codes instead.
constexpr CodeName kTcModeNames[] = {
    {0, "timer"}, {1, "counter"}, {3, "count-down"}, {4, "pwm"}, {8, "quadrature"}};
constexpr CodeName kTiModeNames[] = {{0, "none"}, {1, "gated"}, {2, "edge-start"}};
constexpr CodeName kToModeNames[] = {{0, "none"}, {1, "pulse"}, {2, "level"}, {4, "toggle"}};
constexpr CodeName kRetriggerNames[] = {{0, "once"}, {1, "reload"}};
constexpr CodeName kQuadratureNames[] = {{0, "x1"}, {1, "x2"}, {2, "x4"}};
constexpr CodeName kPolarityNames[] = {{0, "normal"}, {1, "inverted"}};
constexpr CodeName kIrqEdgeNames[] = {{0, "rising"}, {1, "falling"}};
// DQ76180B_LOCK_TTL_PORT .. DQ76180B_LOCK_SAMPLING
constexpr CodeName kLockResourceNames[] = {{0, "ttl"}, {1, "tc"}, {2, "ad"}, {3, "sampling"}};
// A scoped enum does not convert to unsigned by itself, hence the cast.
constexpr CodeName item(TcItem item, const char *name) { return {static_cast<unsigned>(item), name}; }
constexpr CodeName kTcItemNames[] = {
    item(TcItem::control, "control"),     item(TcItem::mode, "mode"),
    item(TcItem::ti_mode, "ti-mode"),     item(TcItem::to_mode, "to-mode"),
    item(TcItem::retrigger, "retrigger"), item(TcItem::preset, "preset"),
    item(TcItem::count, "count"),         item(TcItem::pulse_width, "pulse-width"),
    item(TcItem::quadrature, "quadrature")};

}  // namespace

const CodeTable kTtlDirections = table("Direction", kDirectionNames);
const CodeTable kTtlDebounces = table("Debounce", kDebounceNames);
const CodeTable kTcModes = table("TcMode", kTcModeNames);
const CodeTable kTcTiModes = table("TiMode", kTiModeNames);
const CodeTable kTcToModes = table("ToMode", kToModeNames);
const CodeTable kTcRetriggers = table("Retrigger", kRetriggerNames);
const CodeTable kTcQuadratureCodes = table("Quadrature", kQuadratureNames);
const CodeTable kPolarities = table("Polarity", kPolarityNames);
const CodeTable kIrqEdges = table("IrqEdge", kIrqEdgeNames);
const CodeTable kTcItems = table("TcItem", kTcItemNames);
const CodeTable kLockResources = table("LockResource", kLockResourceNames);

const CodeTable *const kNamedTables[] = {&kTtlDirections, &kTtlDebounces,      &kTcModes,    &kTcTiModes,
                                         &kTcToModes,     &kTcRetriggers,      &kPolarities, &kTcItems,
                                         &kTcQuadratureCodes, &kLockResources};
const std::size_t kNamedTableCount = std::size(kNamedTables);

const char *CodeTable::name_of(unsigned code) const {
    for (const CodeName &entry : *this)
        if (entry.code == code) return entry.name;
    return nullptr;
}

// The pointer is into the constant kAdRanges table, so it stays valid and must not be freed.
const AdRange *find_ad_range(unsigned code) {
    for (const AdRange &range : kAdRanges)
        if (range.code == code) return &range;
    return nullptr;
}

// The 65536 steps span the range. Steps times the span is an integer below
// 2^24, so the result is exact in float too: the library's reading, to the bit.
double ad_volts(const AdRange &range, uint16_t raw) {
    // The same raw bits read differently by range: 0xC000 is -16384 in a bipolar range, so -2.5 V
    // in +-5V, but 49152 in a unipolar one, so 3.75 V in 0..5V. The off range spans 0 volts, so it
    // gives 0.
    const double steps = range.bipolar ? static_cast<double>(static_cast<int16_t>(raw)) : static_cast<double>(raw);
    return steps * (range.high_volts - range.low_volts) / 65536.0;
}

// The mask keeps the channel to one digit, so the name fits the 8 bytes: bit 9 gives "tc1".
void irq_source_name(unsigned bit, char (&out)[8]) {
    if (bit < 8)
        std::snprintf(out, sizeof out, "ttl0.%u", bit);
    else
        std::snprintf(out, sizeof out, "tc%u", (bit - 8) & 7u);
}

}  // namespace dq76180b
