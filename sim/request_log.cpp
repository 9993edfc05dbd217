// SPDX-License-Identifier: MIT
// The request log and the per-command counts.
//
// Both request paths write them: the locked one and the interrupt query,
// which runs in signal context without the lock. A writer reserves its slot
// with one atomic step, claims it and publishes it with the slot's sequence
// number, so a query that interrupts a writer on the same thread takes the
// next slot and neither entry is torn.
//
// A writer held up while the ring went all the way round (a preempted
// thread on a busy machine) finds its slot holding a newer entry, or being
// filled by an older writer held up the same way: it drops its entry and
// says so in the slot, rather than write over the other entry or leave a
// reader waiting for an entry that never comes.
#include <atomic>
#include <sched.h>

#include "sim_core.h"

namespace dqsim {
namespace {

constexpr uint64_t kFilling = uint64_t{1} << 63;

struct Slot {
    std::atomic<uint64_t> state{0};    // 1 + the index of the entry it holds, kFilling while written
    std::atomic<uint64_t> dropped{0};  // 1 + the latest index that gave this slot up
    Request request;
};
Slot ring[kLogCapacity];
std::atomic<uint64_t> reserved{0};     // entries ever logged
std::atomic<uint64_t> first_kept{0};   // index of the first entry after a clear
std::atomic<bool> logging{true};

constexpr unsigned kCommandNumbers = 256;  // counted by the command's number byte
std::atomic<uint64_t> command_counts[kCommandNumbers];
std::atomic<uint64_t> all_requests{0};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the log is written in signal context");

}  // namespace

uint64_t reserve_log_entry() {
    return reserved.fetch_add(1, std::memory_order_relaxed);
}

void write_log_entry(uint64_t index, const Request &request) {
    Slot &slot = ring[index % kLogCapacity];
    uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if ((state & kFilling) != 0 || state > index) {
            uint64_t dropped = slot.dropped.load(std::memory_order_relaxed);
            while (dropped < index + 1 &&
                   !slot.dropped.compare_exchange_weak(dropped, index + 1, std::memory_order_release)) {
            }
            return;
        }
    } while (!slot.state.compare_exchange_weak(state, (index + 1) | kFilling, std::memory_order_acquire,
                                               std::memory_order_relaxed));
    slot.request = request;
    slot.state.store(index + 1, std::memory_order_release);
}

void log_request(unsigned long command, const CardRecord &in, const CardRecord &out, int result, int error) {
    all_requests.fetch_add(1, std::memory_order_relaxed);
    command_counts[command % kCommandNumbers].fetch_add(1, std::memory_order_relaxed);
    if (!logging.load(std::memory_order_relaxed)) return;
    write_log_entry(reserve_log_entry(), Request{command, in, out, result, error});
}

void reset_request_log() {
    first_kept.store(reserved.load());
    all_requests.store(0, std::memory_order_relaxed);
    for (auto &count : command_counts) count.store(0, std::memory_order_relaxed);
    logging.store(true);
}

std::vector<Request> requests() {
    SimLock lock;
    const uint64_t end = reserved.load(std::memory_order_acquire);
    uint64_t begin = first_kept.load();
    if (end - begin > kLogCapacity) begin = end - kLogCapacity;
    std::vector<Request> out;
    out.reserve(static_cast<size_t>(end - begin));
    for (uint64_t index = begin; index < end; ++index) {
        const Slot &slot = ring[index % kLogCapacity];
        // Only a query on another thread can still be writing it; it ends
        // with the entry published, the slot taken by a newer one, or the
        // entry dropped.
        uint64_t state;
        for (;;) {
            state = slot.state.load(std::memory_order_acquire);
            if (state == index + 1 || (state & ~kFilling) > index + 1 ||
                slot.dropped.load(std::memory_order_acquire) > index)
                break;
            sched_yield();
        }
        if (state == index + 1) out.push_back(slot.request);
    }
    return out;
}

void clear_requests() {
    SimLock lock;
    first_kept.store(reserved.load());
}

void set_logging(bool on) {
    logging.store(on);
}

uint64_t request_count(unsigned long command) {
    return (command == 0 ? all_requests : command_counts[command % kCommandNumbers]).load(std::memory_order_relaxed);
}

}  // namespace dqsim
