// SPDX-License-Identifier: MIT
// The card request record: the argument of every driver request and the
// layout of each card table entry. 36 little-endian 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dq76180b {

// Request codes of the driver: type 'j', size field 4.
namespace cmd {
constexpr unsigned long kByteRead = 0x80046a0b;
constexpr unsigned long kByteWrite = 0x40046a0c;
constexpr unsigned long kWordRead = 0x80046a0d;
constexpr unsigned long kWordWrite = 0x40046a0e;
constexpr unsigned long kCardCount = 0x80046a14;
constexpr unsigned long kEnumerate = 0x80046a15;
constexpr unsigned long kIrqEnable = 0x40046a29;
constexpr unsigned long kIrqRelease = 0x40046a2a;
constexpr unsigned long kIrqQuery = 0x40046a2b;
constexpr unsigned long kIrqAcknowledge = 0x40046a2c;
constexpr unsigned long kIrqStatus = 0x40046a2d;
constexpr unsigned long kSampling = 0x40046a2e;
constexpr unsigned long kSamplingResults = 0x40046a2f;
}  // namespace cmd

constexpr unsigned kMaxCards = 16;
constexpr uint32_t kFreeSlot = 255;
constexpr unsigned kAdChannels = 24;
constexpr uint16_t kSamplingStop = 11;

struct CardRecord {
    uint32_t card_number;   // 255 marks a free table slot
    uint32_t base_address;  // window of every register request
    uint32_t tc_address;    // the card's second (timer/counter) window
    uint16_t reg_offset;
    uint16_t reserved14;
    union {
        uint8_t byte;       // byte requests use byte 16 alone
        uint16_t word;      // word requests bytes 16-17
    } value;
    uint16_t reserved18[3];
    uint16_t irq_pending;   // interrupt query reply: 1 = this card has one to serve
    uint16_t irq_status;
    uint16_t reserved28;
    uint16_t tc0_flag;      // status bit 8 (bit 0 used)
    uint16_t tc1_flag;      // status bit 9 (bit 0 used)
    uint16_t reserved34[3];
    uint16_t ad_mode;       // continuous sampling: 0..10 start, 11 stop
    uint16_t reserved42;
    uint32_t ad_results[kAdChannels];
    uint32_t callback;      // 32 bits wide: holds the callback only where pointers fit
};

static_assert(sizeof(CardRecord) == 144, "the driver expects 144-byte records");
static_assert(offsetof(CardRecord, base_address) == 4);
static_assert(offsetof(CardRecord, tc_address) == 8);
static_assert(offsetof(CardRecord, reg_offset) == 12);
static_assert(offsetof(CardRecord, value) == 16);
static_assert(offsetof(CardRecord, irq_pending) == 24);
static_assert(offsetof(CardRecord, irq_status) == 26);
static_assert(offsetof(CardRecord, tc0_flag) == 30);
static_assert(offsetof(CardRecord, tc1_flag) == 32);
static_assert(offsetof(CardRecord, ad_mode) == 40);
static_assert(offsetof(CardRecord, ad_results) == 44);
static_assert(offsetof(CardRecord, callback) == 140);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is little-endian");

}  // namespace dq76180b
