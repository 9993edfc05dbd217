// SPDX-License-Identifier: MIT
// Locks of a card's resources: what each resource is, shared by the
// library and the service, and the holder that last refused this thread.
#pragma once

#include "DQ76180B.h"
#include "dq76180b/driver.hpp"
#include "tc_block.h"
#include "ttl_ports.h"

namespace dq76180b {

constexpr unsigned char kLockResources = 4;

// How many of the resource a card has (its indexes are below it); 0 for an
// unknown resource.
constexpr unsigned char lock_index_count(unsigned char resource) {
    switch (resource) {
    case DQ76180B_LOCK_TTL_PORT:
        return kTtlPorts;
    case DQ76180B_LOCK_TC_CHANNEL:
        return kTcChannels;
    case DQ76180B_LOCK_AD_CHANNEL:
        return kAdChannels;
    case DQ76180B_LOCK_SAMPLING:
        return 1;
    default:
        return 0;
    }
}

// The argument checks of the lock calls, card first as everywhere.
inline int check_lock(bool card_known, unsigned char resource, unsigned char index) {
    if (!card_known) return DQ76180B_ERR_CARD_ID;
    const unsigned char count = lock_index_count(resource);
    if (count == 0) return DQ76180B_ERR_PARAMETER;
    if (index >= count) return DQ76180B_ERR_VALUE;
    return 0;
}

// Kept for DQ76180B_strerror() when the service refuses a call of this thread.
void note_refusal(const DQ76180B_Lock_Holder &holder, const char *remote = "");
// The text naming the holder of the last refusal on this thread; `plain`
// before any.
const char *refusal_text(const char *plain);
// A direct close ends the program's own locks with its start.
void forget_own_locks();

}  // namespace dq76180b
