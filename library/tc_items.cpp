// SPDX-License-Identifier: MIT
// Timer/counter items and polarities: single registers of a channel's block
// read and written one at a time, and the three polarity bits.
#include "tc_block.h"

namespace dq76180b {
namespace {

enum class ItemKind : unsigned char {
    Word,    // one register
    Preset,  // 32 bits over the two preset registers, high half first
    Count,   // the running count: read from the counter, written by a load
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
    {ItemKind::Word, R::Control, R::Control, 0xffff, true},
    {ItemKind::Word, R::Mode, R::Mode, 0xffff, false},
    {ItemKind::Word, R::InputControl, R::InputControl, 0x0003, false},   // the Ti mode code only
    {ItemKind::Word, R::OutputControl, R::OutputControl, 0x0007, false}, // the To mode code only
    {ItemKind::Word, R::Retrigger, R::Retrigger, 0xffff, false},
    {ItemKind::Preset, R::PresetHigh, R::PresetLow, 0xffff, false},
    {ItemKind::Count, R::CounterHigh, R::CounterLow, 0xffff, true},
    {ItemKind::Word, R::PulseWidth, R::PulseWidth, 0xffff, false},
    {ItemKind::Word, R::Quadrature, R::Quadrature, 0xffff, false},
};
constexpr unsigned kItemCount = sizeof kItems / sizeof kItems[0];

struct PolarityBit {
    TcRegister reg;
    uint16_t bit;  // 0: the selector has no bit
};
constexpr PolarityBit kInputPolarity[] = {
    {R::InputControl, 1u << 2},  // Ti gate polarity
    {R::InputControl, 1u << 3},  // Ti input polarity
    {R::InputControl, 0},        // passes the set's range check, but names no bit
};
constexpr unsigned char kInputSelectors = 2;
constexpr PolarityBit kOutputPolarity{R::OutputControl, 1u << 3};
constexpr unsigned char kMaxPolarity = 1;

// The preset registers, high half first; the low half only after the high
// one succeeded.
int write_preset(unsigned char card, unsigned char channel, uint32_t value) {
    if (const int result = tc_write(card, channel, R::PresetHigh, high_half(value))) return result;
    return tc_write(card, channel, R::PresetLow, low_half(value));
}

// The card loads a count only from the preset registers: load the value
// through them and put the preset back. Every step ends the call on failure.
int load_count(unsigned char card, unsigned char channel, uint32_t value) {
    uint16_t kept_high = 0, kept_low = 0;
    if (const int result = tc_read(card, channel, R::PresetHigh, kept_high)) return result;
    if (const int result = tc_read(card, channel, R::PresetLow, kept_low)) return result;
    if (const int result = write_preset(card, channel, value)) return result;
    if (const int result = tc_write(card, channel, R::CounterHigh, kLoadCount)) return result;
    return write_preset(card, channel, join_halves(kept_high, kept_low));
}

int read_item(unsigned char card, unsigned char channel, const Item &item, unsigned int *value) {
    uint16_t high = 0, low = 0;
    switch (item.kind) {
    case ItemKind::Word: {
        const int result = tc_read(card, channel, item.high, high);
        if (result == 0 || item.keeps_failed_read) *value = high & item.read_mask;
        return result;
    }
    case ItemKind::Preset: {
        if (const int result = tc_read(card, channel, item.high, high)) return result;
        const int result = tc_read(card, channel, item.low, low);
        if (result == 0) *value = join_halves(high, low);
        return result;
    }
    case ItemKind::Count: break;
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
    case ItemKind::Word: return tc_write(card, channel, item.high, low_half(value));
    case ItemKind::Preset: return write_preset(card, channel, value);
    case ItemKind::Count: break;
    }
    return load_count(card, channel, value);
}

// A polarity change rewrites its register; a word made up after a failed
// read would clear the other polarity bits, so it writes nothing then.
int set_polarity(unsigned char card, unsigned char channel, const PolarityBit &polarity, unsigned char value) {
    uint16_t word = 0;
    if (const int result = tc_read(card, channel, polarity.reg, word)) return result;
    if (polarity.bit == 0) return ERR_PARAMETER;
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
    if (const int failed = tc_check(card, channel)) return failed;
    if (item >= kItemCount) return keep_status(ERR_NOT_AVAILABLE);
    return write_item(card, channel, kItems[item], value);
}

DQ76180B_API int DQ76180B_TC_read(unsigned char card, unsigned char channel, unsigned char item,
                                  unsigned int *value) {
    if (const int failed = tc_check(card, channel)) return failed;
    if (item >= kItemCount) return keep_status(ERR_NOT_AVAILABLE);
    return read_item(card, channel, kItems[item], value);
}

DQ76180B_API int DQ76180B_TC_input_polarity_set(unsigned char card, unsigned char channel, unsigned char selector,
                                                unsigned char value) {
    if (const int failed = tc_check(card, channel)) return failed;
    if (selector > kInputSelectors) return ERR_VALUE;
    return set_polarity(card, channel, kInputPolarity[selector], value);
}

DQ76180B_API int DQ76180B_TC_input_polarity_read(unsigned char card, unsigned char channel, unsigned char selector,
                                                 unsigned char *value) {
    if (const int failed = tc_check(card, channel)) return failed;
    if (selector >= kInputSelectors) return ERR_VALUE;
    return read_polarity(card, channel, kInputPolarity[selector], value);
}

DQ76180B_API int DQ76180B_TC_output_polarity_set(unsigned char card, unsigned char channel, unsigned char value) {
    if (const int failed = tc_check(card, channel)) return failed;
    if (value > kMaxPolarity) return ERR_VALUE;
    return set_polarity(card, channel, kOutputPolarity, value);
}

DQ76180B_API int DQ76180B_TC_output_polarity_read(unsigned char card, unsigned char channel, unsigned char *value) {
    if (const int failed = tc_check(card, channel)) return failed;
    return read_polarity(card, channel, kOutputPolarity, value);
}
