// SPDX-License-Identifier: MIT
// Holding one request inside the simulator until a test lets it go, as a
// driver request that takes its time: what a caller does meanwhile with the
// descriptor the request came on shows.
//
// The hold is taken before the simulator lock, so every other request and
// control goes on while a request is held. The interrupt query is never
// held: it runs in the SIGIO handler.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sim_core.h"

namespace dqsim {
namespace {

enum class Hold { kNone, kArmed, kHeld };

std::mutex hold_mutex;
std::condition_variable hold_changed;
Hold hold = Hold::kNone;
unsigned long held_command = 0;
int held_descriptor = -1;
bool descriptor_closed = false;
// Every request looks here first; true while a hold is armed or held.
std::atomic<bool> hold_pending{false};

void end_hold_locked() {
    hold = Hold::kNone;
    hold_pending.store(false, std::memory_order_release);
    hold_changed.notify_all();
}

}  // namespace

void hold_if_asked(int fd, unsigned long command) {
    if (!hold_pending.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(hold_mutex);
    if (hold != Hold::kArmed || command != held_command) return;
    hold = Hold::kHeld;
    held_descriptor = fd;
    descriptor_closed = false;
    hold_changed.notify_all();
    hold_changed.wait(lock, [] { return hold != Hold::kHeld; });
}

void note_descriptor_closed(int fd) {
    if (!hold_pending.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> lock(hold_mutex);
    if (hold == Hold::kHeld && held_descriptor == fd) descriptor_closed = true;
}

bool arm_hold(unsigned long command) {
    const std::lock_guard<std::mutex> lock(hold_mutex);
    if (hold != Hold::kNone) return false;
    hold = Hold::kArmed;
    held_command = command;
    hold_pending.store(true, std::memory_order_release);
    return true;
}

HoldWait wait_for_hold(uint64_t timeout_ns) {
    std::unique_lock<std::mutex> lock(hold_mutex);
    if (hold == Hold::kNone) return HoldWait::kNothingArmed;
    const bool held = hold_changed.wait_for(lock, std::chrono::nanoseconds(timeout_ns),
                                            [] { return hold != Hold::kArmed; });
    return held && hold == Hold::kHeld ? HoldWait::kHeld : held ? HoldWait::kNothingArmed : HoldWait::kTimedOut;
}

HoldRelease release_hold() {
    const std::lock_guard<std::mutex> lock(hold_mutex);
    if (hold == Hold::kNone) return HoldRelease::kNothingArmed;
    const bool was_held = hold == Hold::kHeld;
    end_hold_locked();
    if (!was_held) return HoldRelease::kDisarmed;
    return descriptor_closed ? HoldRelease::kDescriptorClosed : HoldRelease::kReleased;
}

}  // namespace dqsim
