// SPDX-License-Identifier: MIT
// A card's service thread: what it does with signals of its own, SIGIO,
// and a disable while its callback sleeps.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

std::atomic<bool> signal_handled{false};
void note_signal(int) { signal_handled = true; }

// What each callback saw: the interrupts the card had reported by then, and
// whether SIGIO was blocked on its thread.
struct Seen {
    uint64_t reported;
    bool sigio_blocked;
};
std::atomic<pid_t> service_tid{0};
std::vector<Seen> seen;  // written by the callbacks, read after they are logged

class ServiceThread : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        callback_log().clear();
        seen.clear();
        threads_before_ = baseline_thread_count();
        callback_log().set_hook([](unsigned char card) {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            service_tid = gettid();
            seen.push_back(Seen{dqsim::interrupt_counts(card).reported, sigismember(&mask, SIGIO) == 1});
        });
        ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
        ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
        ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    }
    void TearDown() override {
        callback_log().set_hook(nullptr);
        CardTest::TearDown();
    }
    // The hook runs after a callback is logged: the acknowledge that
    // follows the callback says it is done.
    static void deliver_one(uint64_t count) {
        fire(0);
        ASSERT_TRUE(callback_log().wait_for(0, count));
        ASSERT_TRUE(wait_for_acknowledgements(0, count));
    }
    int threads_before_ = 0;
};

}  // namespace

TEST_F(ServiceThread, RunsWithSigioBlocked) {
    deliver_one(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].sigio_blocked) << "the handler must never run on a service thread";
}

TEST_F(ServiceThread, ASignalThatInterruptsItsWaitGivesNoCallback) {
    deliver_one(1);
    struct sigaction action {};
    action.sa_handler = note_signal;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), service_tid.load(), SIGUSR1), 0);
    ASSERT_TRUE(wait_until([] { return signal_handled.load(); }));
    EXPECT_FALSE(callback_log().wait_for(0, 2, std::chrono::milliseconds(150))) << "a callback with no interrupt";
    deliver_one(2);
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].reported, 2u);
}

TEST_F(ServiceThread, ADisableWhileItsCallbackSleepsStillAcknowledges) {
    Gate gate;
    std::atomic<bool> returned{false};
    callback_log().set_hook([&](unsigned char) {
        gate.pass();  // a cancellation point
        returned = true;
    });
    fire(0);
    ASSERT_TRUE(gate.wait_until_held());
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    gate.open();
    EXPECT_TRUE(wait_for_acknowledgements(0, 1)) << "the callback was cut short";
    EXPECT_TRUE(wait_until([&] { return returned.load(); }));
    EXPECT_TRUE(wait_for_thread_count(threads_before_));
}
