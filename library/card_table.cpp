// SPDX-License-Identifier: MIT
// The card table and its readers and writer. A start rewrites the table
// while the SIGIO handler may read it on another thread, and the handler
// cannot wait for the start: it skips the table while a rewrite runs, and
// a count of rewrites (odd while one runs) tells it whether its copy of an
// entry overlapped one.
#include "card_table.h"

#include "table_rewrite.h"

namespace dq76180b {
namespace {

constexpr std::array<CardRecord, kMaxCards> free_card_table() {
    std::array<CardRecord, kMaxCards> table{};
    for (CardRecord &entry : table) entry.card_number = kFreeSlot;
    return table;
}

}  // namespace

std::atomic<int> Status{0};
std::array<CardRecord, kMaxCards> CardInfo = free_card_table();
unsigned char Param[kMaxCards][2] = {};

namespace {

std::atomic<uint32_t> rewrites{0};

void store_field(uint32_t &field, uint32_t value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

}  // namespace

// The entry's fields are read with acquire loads, so the second look at the
// count cannot happen before them: a field stored by a rewrite that began
// after the first look shows in the second.
// A free slot is passed over before the copy: the handler asks every slot
// at every signal, and most are free.
bool settled_table_entry(unsigned char card, CardRecord &copy) {
    const uint32_t before = rewrites.load(std::memory_order_acquire);
    if (before % 2 != 0 || !card_present(card)) return false;
    copy = table_entry(card);
    return rewrites.load(std::memory_order_relaxed) == before && copy.card_number != kFreeSlot;
}

void store_callback_field(unsigned char card, uint32_t callback) {
    store_field(CardInfo[card].callback, callback);
}

TableRewrite::TableRewrite() : count_(rewrites.load(std::memory_order_relaxed)) {
    rewrites.store(count_ + 1, std::memory_order_relaxed);
    for (CardRecord &entry : CardInfo) {
        store_field(entry.card_number, kFreeSlot);
        store_field(entry.base_address, 0);
        store_field(entry.tc_address, 0);
        store_field(entry.callback, 0);
    }
}

TableRewrite::~TableRewrite() {
    rewrites.store(count_ + 2, std::memory_order_release);
}

void TableRewrite::add(const CardRecord &card) {
    CardRecord &entry = CardInfo[card.card_number];
    store_field(entry.card_number, card.card_number);
    store_field(entry.base_address, card.base_address);
    store_field(entry.tc_address, card.tc_address);
}

}  // namespace dq76180b
