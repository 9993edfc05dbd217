// SPDX-License-Identifier: MIT
// Start and close with interrupts in play: a start while a session is
// open, a close that fails part-way, callbacks that run across a close or
// close the library themselves, and start/close cycles under a storm of
// signals.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

constexpr uint64_t kPatienceNs = std::chrono::nanoseconds(kPatience).count();

// Starts with the start-up lines kept out of the test's output.
int quiet_start() {
    std::string ignored;
    return capture_stdout(DQ76180B_initial, ignored);
}

// Returns the result of close and hands back what it printed, which tests use to tell a completed
// close from one that stopped early.
int close_capturing(std::string &output) {
    return capture_stdout(DQ76180B_close, output);
}

// A failed ASSERT leaves just this function, and the calling test goes on. The thread is linked
// before the card is enabled, so it exists when the first interrupt can arrive.
void link_and_enable(unsigned char card) {
    ASSERT_EQ(DQ76180B_IRQ_mask_set(card, 0x03ff), 0);
    ASSERT_EQ(DQ76180B_IRQ_process_link(card, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(card), 0);
}

// The tests start and close the library themselves, so the fixture merely resets the simulator to
// cards 0 and 3 and closes whatever session a test leaves open.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        dqsim::reset(dqsim::cards({0, 3}));
        callback_log().clear();
        threads_before_ = baseline_thread_count();
    }
    void TearDown() override {
        // Hooks refer to locals of the test body, which have gone by now, so the hook is removed
        // before the close. An unused injected failure is cleared next, as it could make that
        // close fail.
        callback_log().set_hook(nullptr);
        dqsim::clear_failures();
        std::string ignored;
        close_capturing(ignored);
    }
    int threads_before_ = 0;
};

}  // namespace

TEST_F(Lifecycle, ASecondStartEndsTheOpenSessionAsCloseDoes) {
    // More starts than the driver has descriptors to give.
    for (int round = 1; round <= 12; ++round) {
        ASSERT_EQ(quiet_start(), 0) << round;
        EXPECT_EQ(dqsim::open_descriptors(), 1) << round;
        link_and_enable(0);
        EXPECT_TRUE(dqsim::interrupts_signalled(0));
    }
    // Twelve starts end eleven sessions; the twelfth session stays open until the start below.
    EXPECT_EQ(dqsim::request_count(cmd::kIrqRelease), 11u) << "each start released the card of the one before";
    std::string output;
    ASSERT_EQ(capture_stdout(DQ76180B_initial, output), 0);
    // Searching backwards from position 0 tests for a prefix. The close line must come before the
    // start-up header, which shows that the old session ends first.
    EXPECT_EQ(output.rfind("Close SUCCESS\n---------DQ76180B_DLL:--------\n", 0), 0u) << output;
    EXPECT_FALSE(dqsim::interrupts_signalled(0));
    EXPECT_TRUE(wait_for_thread_count(threads_before_)) << "no service thread is left";

    link_and_enable(0);
    fire(0, 2);
    EXPECT_TRUE(callback_log().wait_for(0, 2));
    EXPECT_TRUE(wait_for_acknowledgements(0, 2));
}

TEST_F(Lifecycle, ASecondStartWhoseCloseFailsLeavesTheOpenSessionAsItWas) {
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    // Injected after the enable, which also writes register 118 and would have used the failure
    // up. It then hits the disable inside the second start, and being a single failure, it lets
    // the third start through.
    dqsim::inject({cmd::kByteWrite, 118, 0, 1});
    EXPECT_EQ(quiet_start(), -1);
    EXPECT_EQ(dqsim::open_descriptors(), 1);
    EXPECT_TRUE(dqsim::interrupts_signalled(0));
    fire(0);
    EXPECT_TRUE(callback_log().wait_for(0, 1)) << "the first session still delivers";
    EXPECT_EQ(quiet_start(), 0);
    EXPECT_FALSE(dqsim::interrupts_signalled(0));
}

TEST_F(Lifecycle, CloseStopsAtAFailingDisableAndKeepsTheDevice) {
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    link_and_enable(3);
    // Card 0's disable fails at its register write, then at its release.
    for (const dqsim::Failure &failure :
         {dqsim::Failure{cmd::kByteWrite, 118, 0, 1}, dqsim::Failure{cmd::kIrqRelease, -1, 0, 1}}) {
        dqsim::inject(failure);
        std::string output;
        EXPECT_EQ(close_capturing(output), -1);
        EXPECT_EQ(output, "");
        EXPECT_EQ(dqsim::open_descriptors(), 1);
        EXPECT_TRUE(dqsim::interrupts_signalled(3)) << "the cards after it keep their interrupts";
    }
    std::string output;
    EXPECT_EQ(close_capturing(output), 0);
    EXPECT_EQ(output, "Close SUCCESS\n") << "only card 3 was still enabled";
    EXPECT_EQ(dqsim::open_descriptors(), 0);
    EXPECT_FALSE(dqsim::interrupts_signalled(3));
}

TEST_F(Lifecycle, AStartAfterAFailedCloseEnablesAfresh) {
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    dqsim::inject({cmd::kByteWrite, 118, 0, 1});
    std::string output;
    ASSERT_EQ(close_capturing(output), -1);
    // The session is still open here, so this start closes it first, now without a failure.
    ASSERT_EQ(quiet_start(), 0);
    // Counted just before the enable, because a flag left over from the old session would suppress
    // the request and leave this number unchanged.
    const uint64_t enables = dqsim::request_count(cmd::kIrqEnable);
    link_and_enable(0);
    EXPECT_EQ(dqsim::request_count(cmd::kIrqEnable), enables + 1) << "the enable request is sent again";
    fire(0);
    EXPECT_TRUE(callback_log().wait_for(0, 1));
}

TEST_F(Lifecycle, CloseDoesNotWaitForACallbackWhoseAcknowledgeThenGoesNowhere) {
    Gate gate;
    std::atomic<bool> returned{false};
    callback_log().set_hook([&](unsigned char) {
        gate.pass();
        returned = true;
    });
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    fire(0);
    ASSERT_TRUE(gate.wait_until_held());
    // Close runs on a thread of its own, so the wait for it can have a time limit while the
    // callback is still held at the gate.
    auto closed = std::async(std::launch::async, [] {
        std::string output;
        return close_capturing(output);
    });
    ASSERT_EQ(closed.wait_for(kPatience), std::future_status::ready) << "close waited for the callback";
    EXPECT_EQ(closed.get(), 0);
    // The next session's descriptor may well get the number the closed one had.
    ASSERT_EQ(quiet_start(), 0);
    // Cleared after the new start and before the gate opens, so anything logged from here on would
    // come from the old session's callback thread.
    dqsim::clear_requests();
    gate.open();
    ASSERT_TRUE(wait_until([&] { return returned.load(); }));
    EXPECT_TRUE(wait_for_thread_count(threads_before_)) << "the callback's thread ended";
    EXPECT_EQ(dqsim::acknowledgements(0), 0u) << "the acknowledge reached the next session";
    EXPECT_TRUE(dqsim::requests().empty());
}

TEST_F(Lifecycle, InterruptsTakenBeforeACloseAreNotDeliveredAfterTheRestart) {
    Gate gate;
    callback_log().set_hook([&](unsigned char) { gate.pass(); });
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    fire(0, 4);
    ASSERT_TRUE(gate.wait_until_held());
    // One callback held, three more interrupts taken and waiting for it.
    ASSERT_TRUE(wait_until([] { return dqsim::interrupt_counts(0).reported == 4; }));
    std::string output;
    ASSERT_EQ(close_capturing(output), 0);
    ASSERT_EQ(quiet_start(), 0);
    // Each callback of the new session, with how many interrupts the card
    // had reported in it by then: never fewer than the callbacks so far.
    std::mutex mutex;
    std::vector<uint64_t> reported_by_then;
    callback_log().set_hook([&](unsigned char) {
        std::lock_guard<std::mutex> lock(mutex);
        reported_by_then.push_back(dqsim::interrupt_counts(0).reported - 4);
    });
    link_and_enable(0);
    gate.open();
    EXPECT_TRUE(wait_for_thread_count(threads_before_ + 1)) << "the held callback's thread ended";
    for (uint64_t n = 1; n <= 2; ++n) {
        fire(0);
        ASSERT_TRUE(callback_log().wait_for(0, 1 + n));
    }
    ASSERT_TRUE(wait_for_acknowledgements(0, 2));
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < reported_by_then.size(); ++i)
        EXPECT_GE(reported_by_then[i], i + 1) << "callback " << i + 1 << " of the new session served an old interrupt";
}

TEST_F(Lifecycle, CloseWaitsForARequestInFlightAndLaterRequestsFail) {
    ASSERT_EQ(quiet_start(), 0);
    dqsim::poke(0, dqsim::Window::Base, 1, 5, 0x42);
    ASSERT_EQ(dq76180b_sim_hold_request(cmd::kByteRead), 0);
    unsigned char value = 0;
    auto read = std::async(std::launch::async, [&] { return DQ76180B_ReadByte(0, 0, 5, &value); });
    ASSERT_EQ(dq76180b_sim_wait_for_held_request(kPatienceNs), 0);
    auto closed = std::async(std::launch::async, [] {
        std::string output;
        return close_capturing(output);
    });
    ASSERT_TRUE(wait_until([] {
        unsigned char ignored = 0;
        return DQ76180B_ReadByte(3, 0, 5, &ignored) == -1 && errno == EBADF;
    })) << "requests after the close fail at once";
    // The close waits for the held request and shows nothing meanwhile: a
    // close that does not wait closes the descriptor within this time.
    EXPECT_FALSE(wait_until([] { return dqsim::open_descriptors() == 0; }, std::chrono::milliseconds(200)));
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(dq76180b_sim_release_request(), 0) << "the descriptor was closed under the request";
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(closed.get(), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 0);
}

TEST_F(Lifecycle, AForkedChildClosesThoughAnotherThreadHadARequestInFlight) {
    ASSERT_EQ(quiet_start(), 0);
    ASSERT_EQ(dq76180b_sim_hold_request(cmd::kByteRead), 0);
    unsigned char value = 0;
    auto read = std::async(std::launch::async, [&] { return DQ76180B_ReadByte(0, 0, 5, &value); });
    ASSERT_EQ(dq76180b_sim_wait_for_held_request(kPatienceNs), 0);
    // The child has only the forking thread: no request of its is in flight.
    const pid_t child = fork();
    if (child == 0) _exit(DQ76180B_close() == 0 ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    const bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the child's close waited for a request of a thread it does not have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dq76180b_sim_release_request(), 0);
    EXPECT_EQ(read.get(), 0);
}

TEST_F(Lifecycle, AnInterruptTakenBetweenACloseAndTheNextStartIsNotAcknowledgedInIt) {
    // Card 0's first service thread is held in a callback; a failed release
    // leaves the driver signalling the disabled card, and a second thread,
    // linked meanwhile, waits for the first to end.
    Gate first;
    Gate second;
    std::atomic<int> callbacks{0};
    callback_log().set_hook([&](unsigned char) { (callbacks++ == 0 ? first : second).pass(); });
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    fire(0);
    ASSERT_TRUE(first.wait_until_held());
    dqsim::inject({cmd::kIrqRelease, -1, 0, 1});
    ASSERT_EQ(DQ76180B_IRQ_disable(0), -1);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    // The card's own enable, set behind the library's back, raises one more.
    dqsim::poke(0, dqsim::Window::Base, 1, 118, 1);
    fire(0);
    ASSERT_TRUE(wait_until([] { return dqsim::interrupt_counts(0).reported == 2; }));
    std::string output;
    ASSERT_EQ(close_capturing(output), 0);
    // The first thread ends; the second takes that interrupt after the close.
    first.open();
    ASSERT_TRUE(second.wait_until_held());
    const uint64_t acknowledged = dqsim::acknowledgements(0);
    ASSERT_EQ(quiet_start(), 0);
    second.open();
    EXPECT_TRUE(wait_for_thread_count(threads_before_)) << "both service threads ended";
    EXPECT_EQ(dqsim::acknowledgements(0), acknowledged) << "the acknowledge reached the next session";
}

TEST_F(Lifecycle, ACallbackMayCloseTheLibrary) {
    // Starts at 1, which close does not return in these tests, so a hook that never finished
    // cannot pass for a success.
    std::atomic<int> closed{1};
    callback_log().set_hook([&](unsigned char) {
        std::string output;
        // Close runs here on the service thread that it cancels itself, so it must finish its work
        // and return a result before that thread ends.
        closed = close_capturing(output);
    });
    ASSERT_EQ(quiet_start(), 0);
    link_and_enable(0);
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    // Waiting for the thread to end also ensures that the hook has stored its result before it is
    // read.
    EXPECT_TRUE(wait_for_thread_count(threads_before_));
    EXPECT_EQ(closed.load(), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 0);
    EXPECT_FALSE(dqsim::interrupts_signalled(0));
}

TEST_F(Lifecycle, StartsAndClosesUnderASignalStorm) {
    // Start, link (which installs the handler) and close; then SIGIO arrives
    // every few microseconds, always on the storm's thread, while this
    // thread starts and closes, and interrupts fire on both cards.
    int session_without_query = -1;
    const auto cycles = [&] {
        int failures = 0;
        failures += DQ76180B_initial() != 0;
        failures += DQ76180B_IRQ_process_link(0, record_callback) != 0;
        failures += DQ76180B_close() != 0;
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                kill(getpid(), SIGIO);
                if (n % 8 == 0) dqsim::fire_interrupt(n % 16 < 8 ? 0 : 3, n % dqsim::kSources);
                std::this_thread::sleep_for(std::chrono::microseconds(10));  // the storm's pace
            }
        });
        sigset_t sigio;
        sigemptyset(&sigio);
        sigaddset(&sigio, SIGIO);
        pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
        for (int cycle = 0; cycle < 300; ++cycle) {
            failures += DQ76180B_initial() != 0;
            const uint64_t queries_before = dqsim::request_count(cmd::kIrqQuery);
            for (unsigned char card : {0, 3}) {
                failures += DQ76180B_IRQ_mask_set(card, 0x03ff) != 0;
                failures += DQ76180B_IRQ_process_link(card, record_callback) != 0;
                if (cycle % 2 == 0) failures += DQ76180B_IRQ_enable(card) != 0;
            }
            // The handler queries the cards of every session, however slow the machine.
            const bool queried = wait_until([&] { return dqsim::request_count(cmd::kIrqQuery) > queries_before; });
            failures += DQ76180B_close() != 0;
            if (!queried) {
                session_without_query = cycle;
                break;
            }
        }
        stop = true;
        storm.join();
        pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr);
        return failures;
    };
    std::string output;
    EXPECT_EQ(capture_stdout(cycles, output), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 0);
    EXPECT_EQ(session_without_query, -1) << "the first session in which the handler never ran";
}
