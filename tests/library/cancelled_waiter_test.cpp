// SPDX-License-Identifier: MIT
// A service thread cancelled just after it took a post gives the post
// back instead of serving it: it must not call a callback after the
// disable that cancelled it has returned. The library's semaphore waits
// pass through this program's sem_wait, which can hold a service thread
// right after a successful wait.
#include <dlfcn.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

std::atomic<pid_t> hold_thread{0};  // the thread to hold after its next post
enum Stage { kIdle, kHeld, kReleased };
std::atomic<int> stage{kIdle};

}  // namespace

extern "C" int sem_wait(sem_t *semaphore) {
    using SemWait = int (*)(sem_t *);
    static const auto real = reinterpret_cast<SemWait>(dlsym(RTLD_NEXT, "sem_wait"));
    const int result = real(semaphore);
    if (result == 0 && hold_thread.load() == gettid()) {
        hold_thread = 0;
        stage = kHeld;
        while (stage.load() != kReleased) sched_yield();  // no cancellation point
    }
    return result;
}

namespace {

class CancelledWaiter : public CardTest {};

TEST_F(CancelledWaiter, GivesThePostItTookBackAndCallsNoCallback) {
    callback_log().clear();
    const int threads_before = baseline_thread_count();
    // The first callback arms the hold: its thread's next wait takes the
    // second interrupt's post and is held there.
    callback_log().set_hook([](unsigned char) { hold_thread = gettid(); });
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    fire(0, 2);
    ASSERT_TRUE(wait_until([] { return stage.load() == kHeld; }));
    callback_log().set_hook(nullptr);
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    stage = kReleased;
    EXPECT_TRUE(wait_for_thread_count(threads_before));
    EXPECT_EQ(callback_log().count(0), 1u) << "a callback after the disable that cancelled its thread";
}

}  // namespace
