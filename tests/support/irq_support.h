// SPDX-License-Identifier: MIT
// Helpers for interrupt tests: a callback that records what it sees, a gate
// that holds a callback, and the process's thread count.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DQ76180B.h"
#include "dqsim.h"

namespace dqtest {

// Long enough for any sanitizer build; passing tests never wait this long.
constexpr std::chrono::seconds kPatience{20};

// Every callback of every card, in order, with the number of acknowledges
// the card had received when the callback started.
class CallbackLog {
public:
    struct Call {
        unsigned char card;
        uint64_t acks_before;
        int tag;  // which callback function was called
    };

    void record(unsigned char card, int tag) {
        const uint64_t acks = dqsim::acknowledgements(card);
        std::function<void(unsigned char)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(Call{card, acks, tag});
            ++count_[card];
            hook = hook_;
        }
        changed_.notify_all();
        if (hook) hook(card);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        count_ = {};
        hook_ = nullptr;
    }

    // Runs inside every callback after it is recorded (on the service thread).
    void set_hook(std::function<void(unsigned char)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    bool wait_for(unsigned char card, uint64_t count, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return count_[card] >= count; });
    }

    uint64_t count(unsigned char card) {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_[card];
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::array<uint64_t, 16> count_{};
    std::function<void(unsigned char)> hook_;
};

// Never destroyed: a service thread may still be inside a callback while
// the process exits, since closing the library does not wait for callbacks.
inline CallbackLog &callback_log() {
    static CallbackLog &log = *new CallbackLog;
    return log;
}

inline void record_callback(unsigned char card) { callback_log().record(card, 1); }
inline void record_other_callback(unsigned char card) { callback_log().record(card, 2); }

// Holds the callbacks that pass it until opened, or for twice the patience
// (longer than any wait of the test that holds them): a test that stops
// early leaves no callback held for good.
class Gate {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, 2 * kPatience, [&] { return open_; });
        --waiting_;
    }
    bool wait_until_held(int callbacks = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return waiting_ >= callbacks; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

inline int thread_count() {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The count before a test starts service threads. Runtimes may add helper
// threads of their own when the first thread is created (ThreadSanitizer
// does), so one is created and joined first. A join returns when the kernel
// clears the thread's id, which is before it leaves /proc/self/task: on a
// busy machine the joined thread is still listed for a moment, and a count
// taken then is one too high for the rest of the test.
inline int baseline_thread_count() {
    pid_t helper = 0;
    std::thread([&helper] { helper = gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(helper);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread_count();
}

// Threads end on their own time after a cancellation: poll until the count
// is reached, within the patience.
inline bool wait_for_thread_count(int expected) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (thread_count() != expected) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls a condition until it holds, within the patience.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Acknowledges reach the card just after their callbacks return.
inline bool wait_for_acknowledgements(uint32_t card, uint64_t expected) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (dqsim::acknowledgements(card) < expected) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Fires one source of the card (line 0 of port 0 unless told) `times` times.
inline void fire(uint32_t card, unsigned times = 1, unsigned source = 0) {
    for (unsigned i = 0; i < times; ++i) dqsim::fire_interrupt(card, source);
}

}  // namespace dqtest
