// SPDX-License-Identifier: MIT
// The sessions' locks on the card's resources, and which resource each
// write touches. Reading is never locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>

#include "dq76180b.pb.h"

namespace dq76180bd {

struct LockKey {
    uint8_t card = 0;
    uint8_t resource = 0;
    uint8_t index = 0;
    bool operator<(const LockKey &other) const {
        return std::tie(card, resource, index) < std::tie(other.card, other.resource, other.index);
    }
};

class LockTable {
public:
    // The session holding the resource; 0 when nobody does.
    uint64_t holder(const LockKey &key) const;
    // 0 when `session` holds it afterwards; else the other holder.
    uint64_t lock(const LockKey &key, uint64_t session);
    // 0 when `session` holds it no longer; else the other holder, which keeps it.
    uint64_t unlock(const LockKey &key, uint64_t session);
    // How many of the card's resources are held.
    std::size_t held_on(uint8_t card) const;
    // Every lock of the session goes: it has ended.
    void release(uint64_t session);
    // The other session whose lock refuses this call; 0 when it may run.
    // A request too short to name its resource is left to the shape check.
    uint64_t refusing(const dq76180b::v1::CallRequest &request, uint64_t session) const;
    // Every lock held, and by which session.
    const std::map<LockKey, uint64_t> &held() const { return held_; }

private:
    std::map<LockKey, uint64_t> held_;
};

}  // namespace dq76180bd
