// SPDX-License-Identifier: MIT
// The register block of a timer/counter channel: 16-bit registers of the
// base window, one block per channel, 32 bytes apart. Shared by the setup
// functions and the single-item and polarity functions.
#pragma once

#include "card_table.h"

namespace dq76180b {

constexpr unsigned char kTcChannels = 2;

enum class TcRegister : unsigned char {
    kControl,        // 1 runs, 0 stops the channel
    kMode,           // 0 timer, 1 counter, 4 PWM, 8 quadrature
    kInputControl,   // bits 0-1 Ti mode, bit 2 Ti gate polarity, bit 3 Ti input polarity
    kOutputControl,  // bits 0-2 To mode, bit 3 To polarity
    kRetrigger,      // 0 one cycle, 1 auto reload
    kPresetLow,      // PWM: duty
    kPresetHigh,     // PWM: period
    kCounterLow,
    kCounterHigh,    // written with 1: load the preset into the count
    kPulseWidth,
    kQuadrature,
};

// Offset inside the channel's block, and the register group the card
// documents it in (passed to the primitives, which do not send it).
struct TcRegisterPlace {
    unsigned char offset;
    unsigned char space;
};

constexpr TcRegisterPlace kTcRegisters[] = {
    {0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 0}, {12, 0}, {14, 0}, {16, 0}, {18, 1}, {20, 0},
};
constexpr unsigned kTcBlockStride = 32;

constexpr uint16_t kLoadCount = 1;  // written to the counter high / load register

inline int tc_check(unsigned char card, unsigned char channel) {
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (channel >= kTcChannels) return DQ76180B_ERR_TC_CHANNEL;
    return 0;
}

inline int tc_write(unsigned char card, unsigned char channel, TcRegister reg, uint16_t value) {
    const TcRegisterPlace &place = kTcRegisters[static_cast<unsigned>(reg)];
    return DQ76180B_WriteWord(card, place.space, kTcBlockStride * channel + place.offset, value);
}

inline int tc_read(unsigned char card, unsigned char channel, TcRegister reg, uint16_t &value) {
    const TcRegisterPlace &place = kTcRegisters[static_cast<unsigned>(reg)];
    unsigned short word = 0;
    const int result = DQ76180B_ReadWord(card, place.space, kTcBlockStride * channel + place.offset, &word);
    value = word;
    return result;
}

constexpr uint16_t high_half(uint32_t value) {
    return static_cast<uint16_t>(value >> 16);
}
constexpr uint16_t low_half(uint32_t value) {
    return static_cast<uint16_t>(value);
}
constexpr uint32_t join_halves(uint16_t high, uint16_t low) {
    return static_cast<uint32_t>(high) << 16 | low;
}

}  // namespace dq76180b
