// SPDX-License-Identifier: MIT
#include "locks.h"

#include "DQ76180B.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

// Keeps which session holds which lock and tells whether a call would write to something another
// session holds. Each key has one holder, and the methods that answer with a session give the one
// in the way, or 0 for none, so 0 cannot serve as a session's number. refusing() finds the key
// from the call's function and arguments; it only looks, and changes no lock.
constexpr int kWholeCard = -1;
constexpr int kReadOnly = -2;

// The resource a write touches, its index the call's second argument (the
// sampling mode has one index); the raw writes may touch any resource.
int written_resource(v1::Function function) {
    switch (function) {
    case v1::TTL_IO_CONFIG_SET:
    case v1::TTL_IO_PORT_SET:
    case v1::TTL_IO_POINT_SET:
    case v1::TTL_IO_DEBOUNCE_TIME_SET:
        return DQ76180B_LOCK_TTL_PORT;
    case v1::TIMER_SET:
    case v1::COUNTER_SET:
    case v1::PWM_SET:
    case v1::QUADRATURE_SET:
    case v1::TC_START:
    case v1::TC_STOP:
    case v1::TC_SET:
    case v1::TC_INPUT_POLARITY_SET:
    case v1::TC_OUTPUT_POLARITY_SET:
        return DQ76180B_LOCK_TC_CHANNEL;
    case v1::AD_CONFIG_SET:
        return DQ76180B_LOCK_AD_CHANNEL;
    case v1::AD_INTEGRAL_START:
    case v1::AD_INTEGRAL_STOP:
        return DQ76180B_LOCK_SAMPLING;
    case v1::WRITE_BYTE:
    case v1::WRITE_WORD:
        return kWholeCard;
    // A function not listed above counts as a read and is never refused, so a new write must be
    // added here.
    default:
        return kReadOnly;
    }
}

}  // namespace

uint64_t LockTable::holder(const LockKey &key) const {
    const auto found = held_.find(key);
    return found == held_.end() ? 0 : found->second;
}

uint64_t LockTable::lock(const LockKey &key, uint64_t session) {
    // emplace leaves an existing holder in place: if 7 holds the key, 9 gets 7 back, and 7 itself
    // gets 0. Locks are not counted, so one unlock frees them.
    const auto [entry, added] = held_.emplace(key, session);
    return added || entry->second == session ? 0 : entry->second;
}

uint64_t LockTable::unlock(const LockKey &key, uint64_t session) {
    const auto found = held_.find(key);
    // Unlocking what nobody holds succeeds.
    if (found == held_.end()) return 0;
    if (found->second != session) return found->second;
    held_.erase(found);
    return 0;
}

std::size_t LockTable::held_on(uint8_t card) const {
    // Relies on LockKey sorting by card first, which keeps a card's locks together.
    const auto first = held_.lower_bound(LockKey{card, 0, 0});
    std::size_t count = 0;
    for (auto entry = first; entry != held_.end() && entry->first.card == card; ++entry) ++count;
    return count;
}

void LockTable::release(uint64_t session) {
    for (auto entry = held_.begin(); entry != held_.end();)
        entry = entry->second == session ? held_.erase(entry) : std::next(entry);
}

uint64_t LockTable::refusing(const v1::CallRequest &request, uint64_t session) const {
    const int resource = written_resource(request.function());
    // The range is checked before the cast, which would turn card 256 into 0.
    if (resource == kReadOnly || request.args_size() < 1 || request.args(0) > 255) return 0;
    const auto card = static_cast<uint8_t>(request.args(0));
    // A raw write is refused if another session holds any lock on the card.
    if (resource == kWholeCard) {
        for (auto entry = held_.lower_bound(LockKey{card, 0, 0}); entry != held_.end() && entry->first.card == card; ++entry)
            if (entry->second != session) return entry->second;
        return 0;
    }
    uint32_t index = 0;
    if (resource != DQ76180B_LOCK_SAMPLING) {
        if (request.args_size() < 2) return 0;
        index = request.args(1);
    }
    // Keys hold one byte, so no lock can match a larger index.
    if (index > 255) return 0;
    const uint64_t owner = holder(LockKey{card, static_cast<uint8_t>(resource), static_cast<uint8_t>(index)});
    return owner == session ? 0 : owner;
}

}  // namespace dq76180bd
