// SPDX-License-Identifier: MIT
// Timer/counter items and polarities: single registers of a channel's block
// read and written one at a time, and the three polarity bits.
#include "service_mode.h"
#include "tc_block.h"

namespace dq76180b {
namespace {

enum class ItemKind : unsigned char {
    kWord,    // one register
    kPreset,  // 32 bits over the two preset registers, high half first
    kCount,   // the running count: read from the counter, written by a load
};

struct Item {
    ItemKind kind;
    TcRegister high;         // the register of a Word item
    TcRegister low;
    uint16_t read_mask;      // the bits a read yields
    bool keeps_failed_read;  // a failed read still hands its word over
};

using R = TcRegister;
constexpr Item kItems[] = {
    {ItemKind::kWord, R::kControl, R::kControl, 0xffff, true},
    {ItemKind::kWord, R::kMode, R::kMode, 0xffff, false},
    {ItemKind::kWord, R::kInputControl, R::kInputControl, 0x0003, false},   // the Ti mode code only
    {ItemKind::kWord, R::kOutputControl, R::kOutputControl, 0x0007, false}, // the To mode code only
    {ItemKind::kWord, R::kRetrigger, R::kRetrigger, 0xffff, false},
    {ItemKind::kPreset, R::kPresetHigh, R::kPresetLow, 0xffff, false},
    {ItemKind::kCount, R::kCounterHigh, R::kCounterLow, 0xffff, true},
    {ItemKind::kWord, R::kPulseWidth, R::kPulseWidth, 0xffff, false},
    {ItemKind::kWord, R::kQuadrature, R::kQuadrature, 0xffff, false},
};
constexpr unsigned kItemCount = sizeof kItems / sizeof kItems[0];

struct PolarityBit {
    TcRegister reg;
    uint16_t bit;  // 0: the selector has no bit
};
constexpr PolarityBit kInputPolarity[] = {
    {R::kInputControl, 1u << 2},  // Ti gate polarity
    {R::kInputControl, 1u << 3},  // Ti input polarity
    {R::kInputControl, 0},        // passes the set's range check, but names no bit
};
constexpr unsigned char kInputSelectors = 2;
constexpr PolarityBit kOutputPolarity{R::kOutputControl, 1u << 3};
constexpr unsigned char kMaxPolarity = 1;

// The preset registers, high half first; the low half only after the high
// one succeeded.
int write_preset(unsigned char card, unsigned char channel, uint32_t value) {
    if (const int result = tc_write(card, channel, R::kPresetHigh, high_half(value))) return result;
    return tc_write(card, channel, R::kPresetLow, low_half(value));
}

// The card loads a count only from the preset registers: load the value
// through them and put the preset back. Every step ends the call on failure.
int load_count(unsigned char card, unsigned char channel, uint32_t value) {
    uint16_t kept_high = 0, kept_low = 0;
    if (const int result = tc_read(card, channel, R::kPresetHigh, kept_high)) return result;
    if (const int result = tc_read(card, channel, R::kPresetLow, kept_low)) return result;
    if (const int result = write_preset(card, channel, value)) return result;
    if (const int result = tc_write(card, channel, R::kCounterHigh, kLoadCount)) return result;
    return write_preset(card, channel, join_halves(kept_high, kept_low));
}

int read_item(unsigned char card, unsigned char channel, const Item &item, unsigned int *value) {
    uint16_t high = 0, low = 0;
    switch (item.kind) {
    case ItemKind::kWord: {
        const int result = tc_read(card, channel, item.high, high);
        if (result == 0 || item.keeps_failed_read) *value = high & item.read_mask;
        return result;
    }
    case ItemKind::kPreset: {
        if (const int result = tc_read(card, channel, item.high, high)) return result;
        const int result = tc_read(card, channel, item.low, low);
        if (result == 0) *value = join_halves(high, low);
        return result;
    }
    case ItemKind::kCount: break;
    }
    // Both halves are always read, the high one first.
    FirstFailure outcome;
    outcome.add(tc_read(card, channel, item.high, high));
    outcome.add(tc_read(card, channel, item.low, low));
    *value = join_halves(high, low);
    return outcome.result();
}

int write_item(unsigned char card, unsigned char channel, const Item &item, uint32_t value) {
    switch (item.kind) {
    case ItemKind::kWord: return tc_write(card, channel, item.high, low_half(value));
    case ItemKind::kPreset: return write_preset(card, channel, value);
    case ItemKind::kCount: break;
    }
    return load_count(card, channel, value);
}

// A polarity change rewrites its register; a word made up after a failed
// read would clear the other polarity bits, so it writes nothing then.
int set_polarity(unsigned char card, unsigned char channel, const PolarityBit &polarity, unsigned char value) {
    uint16_t word = 0;
    if (const int result = tc_read(card, channel, polarity.reg, word)) return result;
    if (polarity.bit == 0) return DQ76180B_ERR_PARAMETER;
    word = static_cast<uint16_t>((value & 1) ? word | polarity.bit : word & ~polarity.bit);
    return tc_write(card, channel, polarity.reg, word);
}

int read_polarity(unsigned char card, unsigned char channel, const PolarityBit &polarity, unsigned char *value) {
    uint16_t word = 0;
    const int result = tc_read(card, channel, polarity.reg, word);
    *value = (word & polarity.bit) ? 1 : 0;  // also after a failed read, as the primitive delivered it
    return result;
}

}  // namespace
}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_TC_set(unsigned char card, unsigned char channel, unsigned char item, unsigned int value) {
    if (via_service()) return forward(Function::kTcSet, {card, channel, item, value});
    if (const int failed = tc_check(card, channel)) return failed;
    if (item >= kItemCount) return keep_status(DQ76180B_ERR_NOT_AVAILABLE);
    return write_item(card, channel, kItems[item], value);
}

DQ76180B_API int DQ76180B_TC_read(unsigned char card, unsigned char channel, unsigned char item,
                                  unsigned int *value) {
    if (via_service()) return forward(Function::kTcRead, {card, channel, item}, value);
    if (const int failed = tc_check(card, channel)) return failed;
    if (item >= kItemCount) return keep_status(DQ76180B_ERR_NOT_AVAILABLE);
    return read_item(card, channel, kItems[item], value);
}

DQ76180B_API int DQ76180B_TC_input_polarity_set(unsigned char card, unsigned char channel, unsigned char selector,
                                                unsigned char value) {
    if (via_service()) return forward(Function::kTcInputPolaritySet, {card, channel, selector, value});
    if (const int failed = tc_check(card, channel)) return failed;
    if (selector > kInputSelectors) return DQ76180B_ERR_VALUE;
    return set_polarity(card, channel, kInputPolarity[selector], value);
}

DQ76180B_API int DQ76180B_TC_input_polarity_read(unsigned char card, unsigned char channel, unsigned char selector,
                                                 unsigned char *value) {
    if (via_service()) return forward(Function::kTcInputPolarityRead, {card, channel, selector}, value);
    if (const int failed = tc_check(card, channel)) return failed;
    if (selector >= kInputSelectors) return DQ76180B_ERR_VALUE;
    return read_polarity(card, channel, kInputPolarity[selector], value);
}

DQ76180B_API int DQ76180B_TC_output_polarity_set(unsigned char card, unsigned char channel, unsigned char value) {
    if (via_service()) return forward(Function::kTcOutputPolaritySet, {card, channel, value});
    if (const int failed = tc_check(card, channel)) return failed;
    if (value > kMaxPolarity) return DQ76180B_ERR_VALUE;
    return set_polarity(card, channel, kOutputPolarity, value);
}

DQ76180B_API int DQ76180B_TC_output_polarity_read(unsigned char card, unsigned char channel, unsigned char *value) {
    if (via_service()) return forward(Function::kTcOutputPolarityRead, {card, channel}, value);
    if (const int failed = tc_check(card, channel)) return failed;
    return read_polarity(card, channel, kOutputPolarity, value);
}
