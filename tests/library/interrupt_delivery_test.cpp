// SPDX-License-Identifier: MIT
// Delivery of interrupts: the SIGIO handler, the service threads, their
// callbacks and acknowledges, and the ends of the threads.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;
namespace cmd = dq76180b::cmd;

namespace {

// Card 0 started; every source unmasked.
class Delivery : public CardTest {
protected:
    // The base class has to start the library first, since setting a mask needs a started card.
    // The callback log is shared between tests and is emptied here. The requests are cleared last,
    // so that the mask writes do not show up in a test's counts.
    void SetUp() override {
        CardTest::SetUp();
        callback_log().clear();
        // Taken before any link, so that each service thread shows up as one more than this
        // number.
        threads_before_ = baseline_thread_count();
        for (unsigned char card : cards()) ASSERT_EQ(DQ76180B_IRQ_mask_set(card, 0x03ff), 0);
        dqsim::clear_requests();
    }
    // The cards that SetUp unmasks. An override must name cards that its setup() provides, or the
    // assertion in SetUp fails.
    virtual std::vector<unsigned char> cards() const { return {0}; }

    // Links before enabling, so that a thread is there to take the first interrupt; what arrives
    // without one is dropped by the next link. A failed assertion here leaves just this helper,
    // and the test goes on.
    void link_and_enable(unsigned char card, DQ76180B_Callback callback = record_callback) {
        ASSERT_EQ(DQ76180B_IRQ_process_link(card, callback), 0);
        ASSERT_EQ(DQ76180B_IRQ_enable(card), 0);
    }

    // Nothing more arrives within a moment: for the cases where an
    // interrupt must produce no callback.
    static bool no_callback_beyond(unsigned char card, uint64_t count) {
        // Waits for one call more than expected, so with count 3 it looks for a fourth. A passing
        // check takes the full 150 ms and says nothing about later calls.
        return !callback_log().wait_for(card, count + 1, std::chrono::milliseconds(150));
    }

    int threads_before_ = 0;
};

}  // namespace

TEST_F(Delivery, EachInterruptGivesOneCallbackFollowedByOneAcknowledge) {
    link_and_enable(0);
    for (unsigned n = 1; n <= 5; ++n) {
        fire(0, 1, n % dqsim::kSources);
        ASSERT_TRUE(callback_log().wait_for(0, n));
        // Waiting for the acknowledge before firing again keeps the interrupts from overlapping;
        // the next test covers overlap.
        ASSERT_TRUE(wait_for_acknowledgements(0, n));
    }
    const std::vector<CallbackLog::Call> calls = callback_log().calls();
    ASSERT_EQ(calls.size(), 5u);
    for (unsigned i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].card, 0);
        // acks_before is the number of acknowledges at the time of the call. The third call must
        // see 2; an acknowledge sent ahead of its callback would make it 3.
        EXPECT_EQ(calls[i].acks_before, i) << "each acknowledge comes after its callback";
    }
    EXPECT_EQ(dqsim::interrupt_counts(0).raised, 5u);
    EXPECT_EQ(dqsim::acknowledgements(0), 5u);
    EXPECT_EQ(thread_count(), threads_before_ + 1);
}

TEST_F(Delivery, TwoInterruptsDuringARunningCallbackGiveTwoMore) {
    Gate gate;
    callback_log().set_hook([&](unsigned char) { gate.pass(); });
    link_and_enable(0);
    fire(0);
    // The first callback has to be held in the gate before the next two interrupts are fired, or
    // they might not meet a running callback.
    ASSERT_TRUE(gate.wait_until_held());
    fire(0, 2);
    // Both are reported while the first callback still runs.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // One report from the first interrupt and two from the second fire make three. If the time
    // runs out, the check below shows the shortfall.
    while (dqsim::interrupt_counts(0).reported < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dqsim::interrupt_counts(0).reported, 3u);
    EXPECT_EQ(callback_log().count(0), 1u);
    EXPECT_EQ(dqsim::acknowledgements(0), 0u) << "acknowledged only after the callback returns";
    // The gate stays open from here on, so the two waiting callbacks pass through it as well.
    gate.open();
    ASSERT_TRUE(callback_log().wait_for(0, 3));
    ASSERT_TRUE(wait_for_acknowledgements(0, 3));
    EXPECT_TRUE(no_callback_beyond(0, 3));
    const std::vector<CallbackLog::Call> calls = callback_log().calls();
    for (unsigned i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].acks_before, i);
}

TEST_F(Delivery, LinkingAgainKeepsTheThreadAndSwitchesTheCallback) {
    link_and_enable(0, record_callback);
    fire(0);
    // Without this wait the first interrupt might be served after the second link, and its call
    // would carry tag 2 instead of 1.
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_other_callback), 0);
    EXPECT_EQ(thread_count(), threads_before_ + 1);
    fire(0, 2);
    ASSERT_TRUE(callback_log().wait_for(0, 3));
    const std::vector<CallbackLog::Call> calls = callback_log().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].tag, 1);
    EXPECT_EQ(calls[1].tag, 2);
    EXPECT_EQ(calls[2].tag, 2);
}

TEST_F(Delivery, LinkAfterDisableStartsAFreshThreadAndDropsWhatCameWithoutOne) {
    link_and_enable(0);
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    ASSERT_EQ(DQ76180B_IRQ_disable(0), 0);
    // The thread may still be ending when the disable returns, so the count is polled instead of
    // read once.
    ASSERT_TRUE(wait_for_thread_count(threads_before_)) << "the disable ended the thread";

    // Enabled with no service thread: the handler posts, nobody takes.
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    fire(0, 3);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // One earlier report and three new ones make four. Linking before the handler has seen them
    // all would let a late post reach the new thread and spoil the check for dropped ones.
    while (dqsim::interrupt_counts(0).reported < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dqsim::interrupt_counts(0).reported, 4u);

    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    EXPECT_EQ(thread_count(), threads_before_ + 1);
    EXPECT_TRUE(no_callback_beyond(0, 1)) << "the three posts without a thread were dropped";
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 2));
    EXPECT_TRUE(no_callback_beyond(0, 2));
}

TEST_F(Delivery, DisableOfALinkedNeverEnabledCardKeepsItsThread) {
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    EXPECT_EQ(DQ76180B_IRQ_disable(0), 0);
    // Neither the link nor the disable of a card that was never enabled sends the driver a
    // request.
    EXPECT_EQ(dqsim::requests().size(), 0u);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    EXPECT_EQ(thread_count(), threads_before_ + 1) << "no second thread";
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    fire(0);
    EXPECT_TRUE(callback_log().wait_for(0, 1)) << "the thread kept waiting";
}

TEST_F(Delivery, ACallbackMayDisableItsOwnCard) {
    // Starts at 1, so that 0 proves the hook ran and the disable succeeded. It is atomic because
    // the service thread writes it and the test reads it.
    std::atomic<int> disabled{1};
    callback_log().set_hook([&](unsigned char card) { disabled = DQ76180B_IRQ_disable(card); });
    link_and_enable(0);
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    // The acknowledge follows the callback, so it is sent after the disable made inside it. The
    // thread may end only once that is done.
    ASSERT_TRUE(wait_for_acknowledgements(0, 1)) << "its own interrupt is still acknowledged";
    EXPECT_EQ(disabled.load(), 0);
    EXPECT_TRUE(wait_for_thread_count(threads_before_));
    EXPECT_FALSE(dqsim::interrupts_signalled(0));
    fire(0);
    EXPECT_EQ(dqsim::interrupt_counts(0).raised, 1u) << "the card is off";
    // With the hook still set, the next callback would turn the card off again.
    callback_log().set_hook(nullptr);

    // And the card works again after the next link and enable.
    link_and_enable(0);
    fire(0);
    EXPECT_TRUE(callback_log().wait_for(0, 2));
}

TEST_F(Delivery, OnlyAPendingFlagOfExactlyOneWakesTheThread) {
    link_and_enable(0);
    dqsim::set_query_reply(0, 2);
    fire(0);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // The first query must have had its reply of 2 before the reply is changed back to 1, or both
    // interrupts would count.
    while (dqsim::interrupt_counts(0).reported < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dqsim::interrupt_counts(0).reported, 1u);
    dqsim::set_query_reply(0, 1);
    fire(0);
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    EXPECT_TRUE(no_callback_beyond(0, 1));
    EXPECT_TRUE(wait_for_acknowledgements(0, 1));
    // Two interrupts were fired, but the one reported with 2 gets neither a callback nor an
    // acknowledge.
    EXPECT_EQ(dqsim::acknowledgements(0), 1u);
}

TEST_F(Delivery, NullCallbackIsNotCalledButTheInterruptIsAcknowledged) {
    link_and_enable(0, nullptr);
    fire(0, 2);
    // The second acknowledge shows that the thread keeps serving after an interrupt without a
    // callback.
    EXPECT_TRUE(wait_for_acknowledgements(0, 2));
}

TEST_F(Delivery, HandlerQueriesEachPresentCardWithAFreshCopyAndKeepsErrno) {
    // Linked but not enabled, so that the queries in the log come from the direct handler calls
    // below.
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    dqsim::inject({cmd::kIrqQuery, -1, 0, 1, EIO});
    // Differs from the EIO of the failing query, so a handler that let its own error through would
    // be caught.
    errno = ERANGE;
    DQ76180B_sigaction(SIGIO);
    EXPECT_EQ(errno, ERANGE);
    DQ76180B_sigaction(SIGUSR1);  // not the driver's signal
    const std::vector<dqsim::Request> log = dqsim::requests();
    ASSERT_EQ(log.size(), 2u) << "the failed query and the one asked again";
    for (const dqsim::Request &request : log) {
        EXPECT_EQ(request.command, cmd::kIrqQuery);
        EXPECT_EQ(request.in.card_number, 0u);
        // The repeated query starts from zero too; a pending flag left over from an earlier reply
        // could be taken for a new interrupt.
        EXPECT_EQ(request.in.irq_pending, 0);
    }
}

// The driver signals no more for an interrupt whose query failed.
TEST_F(Delivery, AFailedQueryIsAskedAgainAndOneThatKeepsFailingIsGivenUp) {
    link_and_enable(0);
    unsigned delivered = 0;
    // Three failures followed by an answer need four queries for one signal, which is the number
    // the endless case below waits for.
    for (const int failures : {1, 3}) {
        dqsim::inject({cmd::kIrqQuery, -1, 0, failures, EIO});
        fire(0);
        EXPECT_TRUE(callback_log().wait_for(0, ++delivered)) << failures << " failed queries";
        dqsim::clear_failures();
    }
    // A query that always fails costs each signal a few tries, not a storm
    // that keeps the thread it landed on; the interrupt stays with the
    // driver and comes with the next signal whose query is answered.
    dqsim::inject({cmd::kIrqQuery, -1, 0, -1, EIO});
    const uint64_t queries = dqsim::request_count(cmd::kIrqQuery);
    fire(0);
    ASSERT_TRUE(wait_until([&] { return dqsim::request_count(cmd::kIrqQuery) >= queries + 4; }));
    EXPECT_EQ(dqsim::interrupt_counts(0).reported, delivered);
    dqsim::clear_failures();
    fire(0);
    // Two callbacks are due after one fire: the interrupt the driver kept and the new one, which
    // takes the total from 2 to 4.
    delivered += 2;
    EXPECT_TRUE(callback_log().wait_for(0, delivered));
    EXPECT_TRUE(wait_for_acknowledgements(0, delivered));
}

TEST(DeliveryWithoutCards, SigioWithNoCardPresentSendsNothing) {
    dqsim::reset();
    // This first start, with a card present, gets the signal handler installed. Without it,
    // raising SIGIO later would end the test program.
    ASSERT_EQ(DQ76180B_initial(), 0);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_close(), 0);
    dqsim::Setup none;
    none.cards.clear();
    dqsim::reset(none);
    ASSERT_EQ(DQ76180B_initial(), ERR_NO_CARD);
    // The second start has already sent its enumeration requests, so just the difference from here
    // counts.
    const uint64_t before = dqsim::request_count();
    raise(SIGIO);  // the handler is still installed and runs before raise returns
    DQ76180B_sigaction(SIGIO);
    EXPECT_EQ(dqsim::request_count(), before);
    DQ76180B_close();
}

namespace {
class TwoCards : public Delivery {
protected:
    dqsim::Setup setup() const override { return dqsim::cards({0, 3}); }
    // Has to name the same cards as setup().
    std::vector<unsigned char> cards() const override { return {0, 3}; }
};
}  // namespace

TEST_F(TwoCards, EachCardHasItsOwnThreadAndCloseEndsThem) {
    link_and_enable(0);
    link_and_enable(3);
    EXPECT_EQ(thread_count(), threads_before_ + 2);
    // The cards get different numbers of interrupts, so a delivery to the wrong card would show in
    // the counts.
    fire(3, 2, dqsim::kSourceTc1);
    fire(0, 1, dqsim::kSourceTc0);
    ASSERT_TRUE(callback_log().wait_for(3, 2));
    ASSERT_TRUE(callback_log().wait_for(0, 1));
    EXPECT_TRUE(no_callback_beyond(0, 1));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DQ76180B_close(), 0);
    // Close prints one line for each of the two enabled cards.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Close SUCCESS\nClose SUCCESS\n");
    EXPECT_TRUE(wait_for_thread_count(threads_before_));
    EXPECT_EQ(dqsim::request_count(cmd::kIrqRelease), 2u);
}

TEST(Restart, StartingAgainLeavesOneThreadPerCardAndLosesNothing) {
    dqsim::reset();
    const int threads_before = baseline_thread_count();
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(DQ76180B_initial(), 0);
        // Linked but never enabled: close leaves the thread; the next start ends it.
        ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
        ASSERT_EQ(DQ76180B_close(), 0);
    }
    // Three rounds leave one thread, not three: the second and third start each ended the thread
    // of the round before.
    EXPECT_TRUE(wait_for_thread_count(threads_before + 1));
    dqsim::reset();
    ASSERT_EQ(DQ76180B_initial(), 0);
    // This test does not use the fixture, so it has to unmask a source itself.
    ASSERT_EQ(DQ76180B_IRQ_mask_set(0, 1), 0);
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, record_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    // The last leftover thread is gone and the new link has added one, so the count is the same as
    // before the restart.
    EXPECT_TRUE(wait_for_thread_count(threads_before + 1));
    fire(0, 3);
    ASSERT_TRUE(callback_log().wait_for(0, 3));
    EXPECT_FALSE(callback_log().wait_for(0, 4, std::chrono::milliseconds(150)));
    EXPECT_TRUE(wait_for_acknowledgements(0, 3));
    EXPECT_EQ(DQ76180B_close(), 0);
}
