// SPDX-License-Identifier: MIT
// Simulated time: a manual clock for tests, the wall clock for the demo.
//
// In real time every request brings the models up to the present first, so
// nothing needs to tick while nobody asks. Only what must happen on its own
// needs a wake-up: an event of a card that can raise interrupts (the end of
// a count, an output edge on a line that may be a source). A background
// thread sleeps until the next such event, and for good while there is none.
#include <time.h>

#include <algorithm>

#include "sim_core.h"

namespace dqsim {
namespace {

// Events nearer together than this are taken together, as a clock that
// ticks every millisecond would take them: the models' large steps lose
// none of them, and a fast source cannot keep a core busy.
constexpr uint64_t kShortestSleepNs = 1000000;

bool real_time = false;
uint64_t manual_now = 0;
uint64_t real_time_origin = 0;  // monotonic time of simulated time 0

// The clock thread's state, with the lock held.
bool clock_thread_started = false;
pthread_cond_t wake_up;    // waits on the monotonic clock
uint64_t wake_at = kNever; // monotonic time it sleeps until
uint64_t last_wake = 0;
uint64_t wakeups = 0;
bool schedule_changed = false;

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Monotonic time of the next wake-up the models need.
uint64_t next_wake() {
    if (!real_time) return kNever;
    const uint64_t event = next_model_event(clock_now());
    if (event == kNever) return kNever;
    return std::max(real_time_origin + event, last_wake + kShortestSleepNs);
}

void *clock_thread(void *) {
    pthread_setname_np(pthread_self(), "dqsim clock");
    // Never run the library's signal handler here: it would take the lock
    // that this thread may hold.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    SimLock lock;
    for (;;) {
        schedule_changed = false;
        if (real_time) advance_models();
        last_wake = monotonic_ns();
        wake_at = next_wake();
        if (wake_at == kNever) {
            lock.wait(wake_up, nullptr);
        } else {
            const timespec deadline{static_cast<time_t>(wake_at / 1000000000u),
                                    static_cast<long>(wake_at % 1000000000u)};
            lock.wait(wake_up, &deadline);
        }
        ++wakeups;
    }
    return nullptr;
}

}  // namespace

uint64_t clock_now() {
    return real_time ? monotonic_ns() - real_time_origin : manual_now;
}

bool real_time_clock() {
    SimLock lock;
    return real_time;
}

void use_real_time(bool on) {
    real_time = on;
    manual_now = 0;
    real_time_origin = monotonic_ns();
    reschedule();
}

void reschedule() {
    schedule_changed = true;
}

void clock_schedule_changed() {
    if (!schedule_changed) return;
    schedule_changed = false;
    if (clock_thread_started && next_wake() < wake_at) pthread_cond_signal(&wake_up);
}

void start_clock_thread_if_needed() {
    if (!real_time || clock_thread_started) return;
    pthread_condattr_t condition_attributes;
    pthread_condattr_init(&condition_attributes);
    pthread_condattr_setclock(&condition_attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&wake_up, &condition_attributes);
    pthread_condattr_destroy(&condition_attributes);
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    clock_thread_started = pthread_create(&thread, &attributes, clock_thread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
}

void advance(uint64_t nanoseconds) {
    SimLock lock;
    if (real_time) return;
    manual_now += nanoseconds;
    advance_models();
}

uint64_t now() {
    SimLock lock;
    return clock_now();
}

uint64_t clock_wakeups() {
    SimLock lock;
    return wakeups;
}

}  // namespace dqsim
