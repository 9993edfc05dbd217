// SPDX-License-Identifier: MIT
// Inside of the card simulator: the cards, the lock, the clock and the
// interface through which each part of the card model plugs in.
//
// The request path runs in signal context too (the library queries the card
// from its SIGIO handler), so nothing reached from a request may allocate.
// The query is served without the lock, from atomic state; every other
// request waits only for the simulator lock (see lock.cpp for when that is
// safe in a signal handler).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include <pthread.h>

#include "sim_analog.h"
#include "sim_control.h"

namespace dqsim {

constexpr unsigned kMaxSimCards = 16;
constexpr uint64_t kNever = UINT64_MAX;
constexpr uint16_t kWindowSize = kWindowBytes;

struct Access {
    Window window;
    int width;  // 1 or 2
    uint16_t offset;
};

// What the settings put on one card at power-up, in place of the defaults.
struct CardSettings {
    bool loopback = true;  // the TTL loopback cable plugged in
    bool has_signal[dq76180b::kAdChannels] = {};
    Signal signal[dq76180b::kAdChannels];
    AdError ad_error[dq76180b::kAdChannels];
    uint64_t noise_seed = 0;  // with the card number, seeds the card's noise
};

struct SimCard {
    unsigned slot = 0;  // index into per-card model state, 0..kMaxSimCards-1
    bool present = false;
    CardPlacement placement;
    CardSettings settings;  // read by the models at power-up
    // Plain register storage for registers that no model claims, by window,
    // width and offset: byte and word registers at one offset are distinct.
    uint16_t registers[2][2][kWindowSize] = {};

    uint16_t &stored(const Access &access) {
        return registers[access.window == Window::Tc][access.width == 2][access.offset];
    }
};

// One part of the card (analog front end, TTL ports, ...). Every hook runs
// with the simulator lock held. The default hooks claim nothing.
//
// Each part writes down its own registers. The library keeps a register
// map of its own: twice on purpose, since the simulator is an independent
// check of the library, and a map shared by both would check nothing.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // The card is powered up: put its state in power-up condition.
    virtual void power_up(SimCard &) {}
    // A register request. Return true when the register is this model's.
    virtual bool read(SimCard &, const Access &, uint16_t &) { return false; }
    virtual bool write(SimCard &, const Access &, uint16_t) { return false; }
    // Register contents for tests, without request side effects.
    virtual bool peek(SimCard &, const Access &, uint16_t &) { return false; }
    virtual bool poke(SimCard &, const Access &, uint16_t) { return false; }
    // A request other than a register access. Return true when handled.
    virtual bool request(SimCard &, unsigned long, CardRecord &, int &result) {
        (void)result;
        return false;
    }
    // Simulated time has reached `now_ns`; called before every request.
    virtual void advance(SimCard &, uint64_t) {}
    // The earliest simulated time after `now` at which this part changes on
    // its own (a count ends, an output has an edge), or kNever. The real-time
    // clock wakes for it while the card can raise interrupts; requests bring
    // the models up to date anyway.
    virtual uint64_t next_event(const SimCard &, uint64_t /*now*/) { return kNever; }

    // Signals between parts of the card, offered to every model:
    // the levels of TTL port 0's eight lines changed (interrupt sources);
    virtual void port0_lines_changed(SimCard &, uint8_t /*before*/, uint8_t /*after*/) {}
    // a timer/counter channel reached the end of its count.
    virtual void timer_counter_event(SimCard &, unsigned /*channel*/) {}
};

// The table of models has room for kMaxModels; one more ends the process
// at load.
constexpr unsigned kMaxModels = 8;
struct ModelRegistration {
    explicit ModelRegistration(DeviceModel &model);
};

// Creates a part of the card at load time and registers it:
//   TtlModel &model = register_model<TtlModel>();
// Models are never destroyed: the library's service threads and the clock
// thread may still make requests while the process runs its exit handlers.
template <typename Model>
Model &register_model() {
    Model *model = new Model;
    ModelRegistration registration{*model};
    return *model;
}

// The simulator lock. Control functions take it with asynchronous signals
// of the calling thread blocked; the request path blocks them only once the
// process has a signal handler that may make requests (see lock.cpp).
enum class LockFor { Control, Request };
class SimLock {
public:
    explicit SimLock(LockFor use = LockFor::Control);
    ~SimLock();
    SimLock(const SimLock &) = delete;
    SimLock &operator=(const SimLock &) = delete;
    // Releases the lock until `condition` is signalled or the deadline (on
    // the condition's clock; null: none) passes, then holds it again.
    int wait(pthread_cond_t &condition, const timespec *deadline);

private:
    bool blocked_;
    sigset_t saved_;
};

// The process installs a handler for this signal (sigaction, signal); faults
// are never blocked and are not reported here.
void handler_installed(int signal_number);

inline bool is_register_command(unsigned long command) {
    return command == dq76180b::cmd::kByteRead || command == dq76180b::cmd::kByteWrite ||
           command == dq76180b::cmd::kWordRead || command == dq76180b::cmd::kWordWrite;
}

// With the lock held:
SimCard *card_by_number(uint32_t number);
SimCard &card_in_slot(unsigned slot);
// A control function asked for what the card cannot do: the test is wrong,
// so this ends the process with the message.
[[noreturn]] void refuse_control(const std::string &why);
// The card a control function names, or refuse_control().
SimCard &card_for_control(uint32_t number);
// A port, channel, group or source of a control function: `unit` when it is
// below `count`, else refuse_control() naming `what`.
unsigned unit_for_control(unsigned unit, unsigned count, const char *what);
uint64_t clock_now();
// Moves every model of every present card to the current time.
void advance_models();
// The earliest next_event of the cards that can raise interrupts.
uint64_t next_model_event(uint64_t now);
// Deliver the signals between parts of the card to every model.
void broadcast_port0_lines(SimCard &card, uint8_t before, uint8_t after);
void broadcast_timer_counter_event(SimCard &card, unsigned channel);
// Whether the card's interrupt is enabled, on the card and by the driver.
bool can_raise_interrupts(const SimCard &card);
// A change that may bring a model's next event closer (see next_event).
void reschedule();

// Safe in signal context, with or without the lock: the interrupt query's
// path and what it shares with the locked one.
// Sends SIGIO to the owner of each simulated descriptor that asked for
// asynchronous notification, as a driver does when it has an interrupt.
void notify_owners();
// Answers an interrupt query of the card in `slot`.
void answer_interrupt_query(unsigned slot, CardRecord &record);
// The failure rule this request triggers, if any, with its counters taken.
bool triggered_failure(unsigned long command, const CardRecord &record, Failure &rule);
void log_request(unsigned long command, const CardRecord &in, const CardRecord &out, int result, int error);
// Its two steps, apart so that a test can hold a writer between them as a
// preempted thread would be held: an index reserved, then the entry written.
uint64_t reserve_log_entry();
void write_log_entry(uint64_t index, const Request &request);

// Requests of the interposed descriptors.
int serve_request(int fd, unsigned long command, void *argument);
int open_device(int flags);
bool serves_descriptor(int fd);
void forget_descriptor(int fd);
bool control_descriptor(int fd, int command, long argument, int &result);

// A request held inside the simulator (request_hold.cpp), without the lock.
// The request path: waits while the next request of the armed command is
// held; and the close of a descriptor, which a held request may have come on.
void hold_if_asked(int fd, unsigned long command);
void note_descriptor_closed(int fd);
// Controls: false when a hold is armed or held already.
bool arm_hold(unsigned long command);
enum class HoldWait { kHeld, kTimedOut, kNothingArmed };
HoldWait wait_for_hold(uint64_t timeout_ns);
enum class HoldRelease { kReleased, kDescriptorClosed, kDisarmed, kNothingArmed };
HoldRelease release_hold();

// Powers the cards up with the lock held; `settings` holds one entry per
// card of the setup, or is null for the defaults. The setup must have no
// setup_problem().
void reset_locked(const Setup &setup, const CardSettings *settings);
// The first open configures the simulator from DQ76180B_SIM unless a test or
// program configured it before (lock held).
void configure_from_environment_locked();
// Adds a failure rule; false when the table is full.
bool add_failure_rule(const Failure &failure);
void reset_request_log();
void clear_failures_locked();

// Clock control, used by reset() and the first open.
void use_real_time(bool on);
// Takes the lock: whether the real-time clock runs.
bool real_time_clock();
void start_clock_thread_if_needed();
// Run by every release of the lock: wakes the clock thread when a
// reschedule() brought the next event closer than its wake-up.
void clock_schedule_changed();

}  // namespace dqsim
