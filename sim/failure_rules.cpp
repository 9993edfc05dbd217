// SPDX-License-Identifier: MIT
// Failure injection: the rules that make chosen requests fail.
//
// The interrupt query consults them in signal context without the lock, so
// every field is atomic and a rule's counters are taken with one atomic step.
#include <atomic>
#include <string>

#include "sim_core.h"

namespace dqsim {
namespace {

struct Rule {
    std::atomic<unsigned long> command;
    std::atomic<int> offset;
    std::atomic<int> skip;
    std::atomic<int> times;
    std::atomic<int> error;
    std::atomic<int> reply_value;
};
Rule rules[kMaxFailureRules];
std::atomic<unsigned> rule_count{0};

// Takes one from a positive counter; false when it was 0 (or -1: forever).
bool take_one(std::atomic<int> &counter) {
    int value = counter.load(std::memory_order_relaxed);
    while (value > 0)
        if (counter.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) return true;
    return false;
}

}  // namespace

bool triggered_failure(unsigned long command, const CardRecord &record, Failure &triggered) {
    const unsigned count = rule_count.load(std::memory_order_acquire);
    for (unsigned i = 0; i < count; ++i) {
        Rule &rule = rules[i];
        const unsigned long rule_command = rule.command.load(std::memory_order_relaxed);
        const int offset = rule.offset.load(std::memory_order_relaxed);
        if (rule_command != 0 && rule_command != command) continue;
        if (offset >= 0 && (!is_register_command(command) || offset != record.reg_offset)) continue;
        if (rule.times.load(std::memory_order_relaxed) == 0) continue;
        if (take_one(rule.skip)) continue;
        // -1 fails every request; otherwise one of the remaining times is used up.
        if (rule.times.load(std::memory_order_relaxed) > 0 && !take_one(rule.times)) continue;
        triggered = Failure{rule_command, offset, 0, 0, rule.error.load(std::memory_order_relaxed),
                            rule.reply_value.load(std::memory_order_relaxed)};
        return true;
    }
    return false;
}

void clear_failures_locked() {
    rule_count.store(0);
}

bool add_failure_rule(const Failure &failure) {
    SimLock lock;
    const unsigned count = rule_count.load();
    if (count == kMaxFailureRules) return false;
    Rule &rule = rules[count];
    rule.command.store(failure.command, std::memory_order_relaxed);
    rule.offset.store(failure.offset, std::memory_order_relaxed);
    rule.skip.store(failure.skip, std::memory_order_relaxed);
    rule.times.store(failure.times, std::memory_order_relaxed);
    rule.error.store(failure.error, std::memory_order_relaxed);
    rule.reply_value.store(failure.reply_value, std::memory_order_relaxed);
    rule_count.store(count + 1, std::memory_order_release);
    return true;
}

void inject(const Failure &failure) {
    if (!add_failure_rule(failure))
        refuse_control("more than " + std::to_string(kMaxFailureRules) + " failure rules");
}

void clear_failures() {
    SimLock lock;
    clear_failures_locked();
}

}  // namespace dqsim
