// SPDX-License-Identifier: MIT
// Interrupts under load: many sources fired from several threads while the
// caller keeps using the card, and the service threads' life cycle run
// thousands of times.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

constexpr unsigned char kCards[] = {0, 1, 2};
std::atomic<uint64_t> callbacks[16];

void count_callback(unsigned char card) {
    callbacks[card].fetch_add(1, std::memory_order_relaxed);
}

// Threads that fire interrupts until the object goes, also when a test
// stops early: fire(thread index, call number) is called over and over.
class Firing {
public:
    template <typename Fire>
    explicit Firing(Fire fire, unsigned threads = 1) {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this, fire, i] {
                // SIGIO goes to threads that live on: ThreadSanitizer drops a
                // signal it deferred for a thread that then ends.
                sigset_t sigio;
                sigemptyset(&sigio);
                sigaddset(&sigio, SIGIO);
                pthread_sigmask(SIG_BLOCK, &sigio, nullptr);
                for (uint64_t n = 0; !stop_.load(std::memory_order_relaxed); ++n) fire(i, n);
            });
    }
    ~Firing() {
        stop_ = true;
        for (std::thread &thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class Stress : public CardTest {
protected:
    dqsim::Setup setup() const override { return dqsim::cards({0, 1, 2}); }
    void SetUp() override {
        CardTest::SetUp();
        for (auto &count : callbacks) count = 0;
        threads_before_ = baseline_thread_count();
        for (unsigned char card : kCards) ASSERT_EQ(DQ76180B_IRQ_mask_set(card, 0x03ff), 0);
        dqsim::set_logging(false);
    }
    int threads_before_ = 0;
};

}  // namespace

TEST_F(Stress, EveryInterruptFiredFromSeveralThreadsGivesOneCallbackAndOneAcknowledge) {
    for (unsigned char card : kCards) {
        ASSERT_EQ(DQ76180B_IRQ_process_link(card, count_callback), 0);
        ASSERT_EQ(DQ76180B_IRQ_enable(card), 0);
    }
    // A fixed number of interrupts, however long a slow machine takes to
    // fire them (within the patience).
    constexpr uint64_t kPerCard = 400;
    std::atomic<uint64_t> fired[16] = {};
    const auto all_fired = [&] {
        for (unsigned char card : kCards)
            if (fired[card].load() < kPerCard) return false;
        return true;
    };
    {
        // Each thread fires at every card in turn, as fast as the cards take
        // them; a bounded backlog keeps signals merging without letting the
        // queue grow beyond what the test can wait for.
        Firing firing(
            [&](unsigned thread, uint64_t n) {
                const unsigned char card = kCards[(thread + n) % 3];
                if (fired[card].load() >= kPerCard || fired[card].load() - callbacks[card].load() > 200) {
                    std::this_thread::yield();
                    return;
                }
                fired[card].fetch_add(1);
                dqsim::fire_interrupt(card, static_cast<unsigned>((7 * n + thread) % dqsim::kSources));
            },
            3);

        // Meanwhile the caller goes on using the cards.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        for (uint64_t calls = 0; !all_fired() && std::chrono::steady_clock::now() < until; ++calls) {
            const unsigned char card = kCards[calls % 3];
            unsigned short word = 0;
            unsigned char byte = 0;
            ASSERT_EQ(DQ76180B_IRQ_mask_read(card, &word), 0);
            ASSERT_EQ(word, 0x03ff);
            ASSERT_EQ(DQ76180B_IRQ_status_read(card, &word), 0);
            ASSERT_EQ(DQ76180B_IRQ_IO_polarity_read(card, &byte), 0);
            ASSERT_EQ(DQ76180B_IRQ_enable(card), 0) << "enabling an enabled card again";
        }
    }

    uint64_t total = 0;
    for (unsigned char card : kCards) {
        const uint64_t expected = fired[card].load();
        total += expected;
        EXPECT_TRUE(wait_until([&] { return dqsim::acknowledgements(card) >= expected; }))
            << "card " << int(card) << ": " << dqsim::acknowledgements(card) << " of " << expected;
        EXPECT_EQ(callbacks[card].load(), expected);
        EXPECT_EQ(dqsim::acknowledgements(card), expected);
        EXPECT_EQ(dqsim::interrupt_counts(card).raised, expected);
    }
    EXPECT_TRUE(all_fired()) << "only " << total << " interrupts fired within the patience";
    // The firing threads are joined but may still be listed for a moment.
    EXPECT_TRUE(wait_for_thread_count(threads_before_ + 3));
}

TEST_F(Stress, LinkEnableDisableCycledThousandsOfTimesLeavesNoThreadBehind) {
    {
        // A few interrupts arrive during every cycle. Fired without a bound,
        // they would come faster than the handler takes them, and the one
        // thread that takes SIGIO would run nothing but the handler.
        std::atomic<int> cycle_now{0};
        int cycle_seen = -1;
        int fired_in_cycle = 0;
        Firing firing([&](unsigned, uint64_t) {
            const int cycle = cycle_now.load();
            if (cycle != cycle_seen) {
                cycle_seen = cycle;
                fired_in_cycle = 0;
            }
            if (fired_in_cycle < 3) {
                ++fired_in_cycle;
                dqsim::fire_interrupt(0, 0);
            }
            std::this_thread::yield();
        });
        for (int cycle = 0; cycle < 2000; cycle_now = ++cycle) {
            ASSERT_EQ(DQ76180B_IRQ_process_link(0, count_callback), 0) << cycle;
            ASSERT_EQ(DQ76180B_IRQ_enable(0), 0) << cycle;
            ASSERT_EQ(DQ76180B_IRQ_disable(0), 0) << cycle;
        }
    }
    EXPECT_TRUE(wait_for_thread_count(threads_before_));

    // The card still delivers: no thread kept its turn to wait.
    const uint64_t before = callbacks[0].load();
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, count_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    dqsim::fire_interrupt(0, 0);
    EXPECT_TRUE(wait_until([&] { return callbacks[0].load() > before; }));
}

TEST_F(Stress, DisableLinkAndEnableBackToBackLoseNoInterruptFiredRightAfter) {
    ASSERT_EQ(DQ76180B_IRQ_process_link(0, count_callback), 0);
    ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    constexpr uint64_t kPerRound = 3;
    for (uint64_t round = 1; round <= 500; ++round) {
        ASSERT_EQ(DQ76180B_IRQ_disable(0), 0);
        ASSERT_EQ(DQ76180B_IRQ_process_link(0, count_callback), 0);
        ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
        // The cancelled thread may still be waiting beside the new one.
        fire(0, kPerRound);
        ASSERT_TRUE(wait_until([&] { return callbacks[0].load() >= round * kPerRound; }))
            << "round " << round << ": " << callbacks[0].load() << " callbacks";
    }
    EXPECT_TRUE(wait_until([&] { return dqsim::acknowledgements(0) >= 500 * kPerRound; }));
    EXPECT_EQ(callbacks[0].load(), 500 * kPerRound);
    EXPECT_TRUE(wait_for_thread_count(threads_before_ + 1));
}
