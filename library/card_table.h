// SPDX-License-Identifier: MIT
// State shared by every function family: the card table, the last request
// result and the per-card interrupt flags, plus the helpers that every
// exported function uses for its checks and requests.
#pragma once

#include <array>
#include <atomic>

#include "DQ76180B.h"
#include "descriptor.h"
#include "dq76180b/driver.hpp"

namespace dq76180b {

// Card number of a free slot of the card table.
constexpr uint32_t kFreeSlot = 255;

// Result of the latest driver request of any exported function. Callbacks on
// service threads may call the library too, hence atomic.
extern std::atomic<int> Status;
// The card table, in the request record's layout: a card's service thread
// is handed its entry and acknowledges with it. The SIGIO handler and the
// service threads read it while a start may rewrite it, so the fields the
// library sets (card number, addresses, callback) are only read and written
// atomically, through the helpers below; every other field stays zero.
extern std::array<CardRecord, kMaxCards> CardInfo;
// Per card: [0] interrupt enabled, [1] service thread running.
extern unsigned char Param[kMaxCards][2];
enum ParamFlag { kIrqEnabled = 0, kThreadRunning = 1 };

// For the SIGIO handler, which cannot wait for a start: the entry of a
// present card, or false while a start rewrites the table (and when the copy
// overlapped a rewrite).
bool settled_table_entry(unsigned char card, CardRecord &copy);
void store_callback_field(unsigned char card, uint32_t callback);

inline uint32_t load_field(const uint32_t &field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// A request record made from the card's table entry. Inline: every
// request builds one, and the call would cost more than the copy.
inline CardRecord table_entry(unsigned char card) {
    const CardRecord &entry = CardInfo[card];
    CardRecord copy{};
    copy.card_number = load_field(entry.card_number);
    copy.base_address = load_field(entry.base_address);
    copy.tc_address = load_field(entry.tc_address);
    copy.callback = load_field(entry.callback);
    return copy;
}

inline bool card_present(unsigned char card) {
    return card < kMaxCards && load_field(CardInfo[card].card_number) != kFreeSlot;
}

// Stores a request result as the library's last result and hands it back.
inline int keep_status(int result) {
    Status.store(result, std::memory_order_relaxed);
    return result;
}

inline int send_and_keep(unsigned long command, CardRecord &record) {
    return keep_status(send_request(command, record));
}

// Calls in a sequence that goes on after a failure report the first failing
// result rather than the last one.
class FirstFailure {
public:
    void add(int result) {
        if (first_ == 0) first_ = result;
    }
    int result() const { return first_; }

private:
    int first_ = 0;
};

}  // namespace dq76180b
