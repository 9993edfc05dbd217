// Simulated time: a manual clock for tests, the wall clock for the demo.
// In real time a background thread moves the models on, so that counters
// count and interrupts fire while nobody makes a request.
#include <time.h>

#include <atomic>
#include <cstdlib>

#include "sim_core.h"

namespace dqsim {
namespace {

constexpr long kTickNanoseconds = 1000000;  // 1 ms

bool real_time = false;
uint64_t manual_now = 0;
uint64_t real_time_origin = 0;
std::atomic<bool> clock_thread_started{false};
bool process_exiting = false;

// Runs before the destructors of the models (they were constructed before
// the clock thread started), so the thread never touches a destroyed model.
void stop_clock_at_exit() {
    SimLock lock;
    process_exiting = true;
}

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void *clock_thread(void *) {
    // Never run the library's signal handler here: it would take the lock
    // that this thread may hold.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const timespec tick{0, kTickNanoseconds};
    for (;;) {
        nanosleep(&tick, nullptr);
        SimLock lock;
        if (process_exiting) break;
        if (real_time) advance_models();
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
}

void start_clock_thread_if_needed() {
    if (!real_time || clock_thread_started.exchange(true)) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, clock_thread, nullptr) == 0)
        std::atexit(stop_clock_at_exit);
    else
        clock_thread_started = false;
    pthread_attr_destroy(&attr);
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

}  // namespace dqsim
