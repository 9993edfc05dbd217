// SPDX-License-Identifier: MIT
// The real-time clock: models move on at every request, and the clock's
// thread wakes only for events that must happen on their own.
#include <chrono>
#include <functional>
#include <thread>

#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;

namespace {

constexpr uint64_t kMs = 1000000;
// The preset from which a 32-bit up-counter wraps after the given number of microseconds: for 1000
// it is 4294966296, which is 1000 short of 2^32. Unsigned subtraction makes the wrap well defined.
constexpr unsigned kTimerEndsAfter(unsigned us) { return 0u - us; }

class RealTimeClock : public CardTest {
protected:
    dqsim::Setup setup() const override {
        dqsim::Setup real;
        real.real_time = true;
        return real;
    }
    // With retrigger 0 the timer ends after one cycle, with 1 it reloads and goes on. A failed
    // ASSERT leaves only this helper, not the test that called it.
    static void timer(unsigned char channel, unsigned preset, unsigned char retrigger) {
        TC_Setup setup{0, preset, 0, 0, retrigger};
        ASSERT_EQ(DQ76180B_timer_set(0, channel, &setup), 0);
        ASSERT_EQ(DQ76180B_TC_start(0, channel), 0);
    }
    static void pwm_into_line_0() {
        ASSERT_EQ(DQ76180B_TTL_IO_config_set(0, 1, 1), 0);  // port 1 drives port 0 through the loopback
        const PWM_Setup setup{0, 65535, 32767};              // about 2 ms
        ASSERT_EQ(DQ76180B_PWM_set(0, 0, &setup), 0);
        ASSERT_EQ(DQ76180B_TC_start(0, 0), 0);
    }
    // Interrupts of the card on, without a callback: nothing sends requests.
    static void interrupts_on(unsigned short mask) {
        ASSERT_EQ(DQ76180B_IRQ_mask_set(0, mask), 0);
        ASSERT_EQ(DQ76180B_IRQ_enable(0), 0);
    }
    // Polls now() instead of sending a request, so the wait itself does not push the models on
    // through the driver.
    static void wait_for_simulated(uint64_t ns) {
        const uint64_t until = dqsim::now() + ns;
        while (dqsim::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

TEST_F(RealTimeClock, SleepsWhileNoSourceIsDue) {
    const struct {
        const char *state;
        std::function<void()> enter;
    } cases[] = {
        {"nothing runs", [] {}},
        {"interrupts enabled, nothing runs", [] { interrupts_on(0x03ff); }},
        {"a timer runs, interrupts disabled", [] {
             // The cases share one card and run in order, so the interrupts enabled by the case
             // before must go off first.
             ASSERT_EQ(DQ76180B_IRQ_disable(0), 0);
             timer(0, kTimerEndsAfter(1000), 1);
         }},
    };
    for (const auto &c : cases) {
        c.enter();
        // Taken after enter(), so wake-ups caused by the set-up are not counted.
        const uint64_t before = dqsim::clock_wakeups();
        wait_for_simulated(30 * kMs);
        EXPECT_EQ(dqsim::clock_wakeups(), before) << c.state;
    }
}

TEST_F(RealTimeClock, WakesOnlyForTheEventsOfACardThatCanInterrupt) {
    const struct {
        const char *source;
        std::function<void()> start;
        unsigned short mask;
        uint64_t interrupts;
    } cases[] = {
        {"one-cycle timer, 20 ms", [] { timer(0, kTimerEndsAfter(20000), 0); }, 0x0100, 1},
        {"auto-reload timer, 5 ms", [] { timer(1, kTimerEndsAfter(5000), 1); }, 0x0200, 4},
        {"PWM into port 0 line 0", pwm_into_line_0, 0x0001, 4},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DQ76180B_close(), 0);
        dqsim::reset(setup());
        ASSERT_EQ(DQ76180B_initial(), 0);
        interrupts_on(c.mask);
        const uint64_t before = dqsim::clock_wakeups();
        c.start();
        // Nothing makes a request from here on: the clock raises them.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (dqsim::interrupt_counts(0).raised < c.interrupts && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The clock goes on raising: its wake-ups are taken first, so that
        // the interrupts counted after them include all they raised.
        const uint64_t wakeups = dqsim::clock_wakeups() - before;
        const uint64_t raised = dqsim::interrupt_counts(0).raised;
        EXPECT_GE(raised, c.interrupts) << c.source;
        EXPECT_LE(wakeups, 2 * raised + 3) << c.source << ": not a wake-up per event";
    }
}
