// SPDX-License-Identifier: MIT
// The simulator lock.
//
// The library's signal handler sends only the interrupt query, which is
// served without the lock, so a request can take SIGIO at any moment while
// it holds the lock. Any other request made from a signal handler would
// wait for the lock that the interrupted thread holds: once the process
// installs a handler for another signal (through sigaction or signal, which
// the simulator interposes), requests too block asynchronous signals while
// they hold the lock, as a driver request is never interrupted by a handler
// of its caller.
//
// Control functions always block them. They serve tests, whose threads fire
// interrupts and end: ThreadSanitizer holds back a signal that lands on a
// thread outside a blocking call until that thread's next intercepted call,
// and drops it if the thread ends first. With signals blocked, the driver's
// signal goes to another thread, or is taken as the mask is restored.
#include <atomic>

#include "sim_core.h"

namespace dqsim {
namespace {

pthread_mutex_t sim_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> block_signals_in_lock{false};
// Read in signal context; the simulator is loaded at start-up, so its
// thread-local storage is static.
__attribute__((tls_model("initial-exec"))) thread_local bool holding_lock = false;

void block_asynchronous_signals(sigset_t &saved) {
    sigset_t all;
    sigfillset(&all);
    // Faults must still reach the process at once.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
}

}  // namespace

SimLock::SimLock(LockFor use) : blocked_(use == LockFor::Control || block_signals_in_lock.load()) {
    if (blocked_) block_asynchronous_signals(saved_);
    pthread_mutex_lock(&sim_mutex);
    // A handler installed while this thread waited.
    if (!blocked_ && block_signals_in_lock.load()) {
        block_asynchronous_signals(saved_);
        blocked_ = true;
    }
    holding_lock = true;
}

SimLock::~SimLock() {
    clock_schedule_changed();
    holding_lock = false;
    pthread_mutex_unlock(&sim_mutex);
    if (blocked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

int SimLock::wait(pthread_cond_t &condition, const timespec *deadline) {
    return deadline == nullptr ? pthread_cond_wait(&condition, &sim_mutex)
                               : pthread_cond_timedwait(&condition, &sim_mutex, deadline);
}

void handler_installed(int signal_number) {
    if (signal_number == SIGIO) return;  // the library's: it only queries
    if (block_signals_in_lock.exchange(true)) return;
    // A holder that took the lock without blocking signals finishes before
    // the new handler can run.
    if (!holding_lock) SimLock wait_for_holder;
}

}  // namespace dqsim
