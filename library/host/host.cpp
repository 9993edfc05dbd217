// SPDX-License-Identifier: MIT
#include "dq76180b/host.h"

#include "card_table.h"
#include "frame.h"
#include "lock_rules.h"

namespace dq76180b::host {

// Opens the library's internal state to the process that holds the cards: the latest start's
// cards, the last result, the interrupt flags and the lock argument check.
static_assert(kMaxStartedCards == kMaxCards, "one place for every card");

unsigned started_cards(StartedCard (&cards)[kMaxStartedCards]) {
    CardRecord order[kMaxCards];
    const unsigned count = dq76180b::started_cards(order);
    // Only the first count places are written; the rest of the caller's array stays as it was.
    for (unsigned i = 0; i < count; ++i)
        cards[i] = {static_cast<unsigned>(order[i].card_number), static_cast<unsigned>(order[i].base_address),
                    static_cast<unsigned>(order[i].tc_address)};
    return count;
}

int last_result() {
    return Status.load(std::memory_order_relaxed);
}

void set_last_result(int result) {
    Status.store(result, std::memory_order_relaxed);
}

bool interrupts_enabled(unsigned char card) {
    // The range test runs first, so card 16 gives false without indexing Param.
    return card < kMaxCards && Param[card][kIrqEnabled] != 0;
}

int check_lock_arguments(bool card_known, unsigned char resource, unsigned char index) {
    return check_lock(card_known, resource, index);
}

}  // namespace dq76180b::host
