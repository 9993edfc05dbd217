// SPDX-License-Identifier: MIT
// The card's interrupt logic and the driver's side of it.
//
// Sources: the eight lines of TTL port 0 (an edge in the direction chosen by
// the polarity register) and the two timer/counter channels (the end of a
// count). An unmasked source event is latched: port 0 lines in the latch
// register, each channel in its interrupt register of the TC window. Writing
// a latch register back clears the bits written as 1, so the library's
// read-and-write-back before an enable starts from clear latches. While the
// enable register is set and the driver has enabled the card, every latched
// event also raises one interrupt, and the driver signals the descriptor's
// owner.
//
// The driver reports each raised interrupt to one interrupt query, and
// signals again while unreported interrupts remain: signals that the kernel
// merges lose nothing. A failed query changes nothing and, as a driver's
// request that fails before it reaches the card, signals nothing: asking
// again is the library's part. Releasing the card drops what was not yet
// reported.
//
// The query comes from the library's signal handler and is answered without
// the lock, from per-card atomic counts; everything else runs with the lock.
#include <atomic>
#include <cstring>

#include "sim_core.h"
#include "sim_irq.h"

namespace dqsim {
namespace {

using namespace dq76180b;

// Base window bytes.
constexpr uint16_t kPolarityRegister = 36;  // bit 0: 0 rising edges, 1 falling edges
constexpr uint16_t kTtlMaskRegister = 38;   // bit i: line i is a source
constexpr uint16_t kLatchRegister = 40;     // bit i: line i had an edge
constexpr uint16_t kEnableRegister = 118;   // bit 0: the card raises interrupts
// Base window words, bit 0: the channel is a source.
constexpr uint16_t kChannelMaskRegister[2] = {22, 54};
// TC window words, bit 0: the channel reached the end of a count.
constexpr uint16_t kChannelLatchRegister[2] = {24, 56};

// Byte registers are kept in words too, holding their eight bits.
struct InterruptState {
    uint16_t polarity;
    uint16_t ttl_mask;
    uint16_t latch;
    uint16_t enable;
    uint16_t channel_mask[2];
    uint16_t channel_latch[2];
    bool driver_enabled;
    bool status_replaced;
    StatusReply status;
    InterruptCounts counts;  // all but `reported`, which the query counts
};

// What the query reads and changes.
struct QueryState {
    std::atomic<uint32_t> unreported{0};
    std::atomic<uint64_t> reported{0};
    std::atomic<uint16_t> reply{1};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint16_t>::is_always_lock_free,
              "the query runs in signal context");

InterruptState state[kMaxSimCards];
QueryState query_state[kMaxSimCards];

void power_up_slot(unsigned slot) {
    state[slot] = InterruptState{};
    QueryState &q = query_state[slot];
    q.unreported.store(0);
    q.reported.store(0);
    q.reply.store(1);
}

// Where a register request of this part lands, or null when it is not ours.
uint16_t *register_of(InterruptState &s, const Access &access) {
    if (access.window == Window::Base && access.width == 1) {
        switch (access.offset) {
        case kPolarityRegister: return &s.polarity;
        case kTtlMaskRegister: return &s.ttl_mask;
        case kLatchRegister: return &s.latch;
        case kEnableRegister: return &s.enable;
        default: return nullptr;
        }
    }
    if (access.width != 2) return nullptr;
    const uint16_t *offsets = access.window == Window::Base ? kChannelMaskRegister : kChannelLatchRegister;
    uint16_t *registers = access.window == Window::Base ? s.channel_mask : s.channel_latch;
    for (unsigned channel = 0; channel < 2; ++channel)
        if (access.offset == offsets[channel]) return &registers[channel];
    return nullptr;
}

bool is_latch(const Access &access) {
    return (access.window == Window::Base && access.offset == kLatchRegister) || access.window == Window::Tc;
}

void source_event(SimCard &card, unsigned source) {
    InterruptState &s = state[card.slot];
    if (source < 8) {
        const uint8_t bit = static_cast<uint8_t>(1u << source);
        if (!(s.ttl_mask & bit)) return;
        s.latch |= bit;
    } else if (source < kSources) {
        const unsigned channel = source - kSourceTc0;
        if (!(s.channel_mask[channel] & 1)) return;
        s.channel_latch[channel] |= 1;
    } else {
        return;
    }
    if (!(s.enable & 1) || !s.driver_enabled) return;
    query_state[card.slot].unreported.fetch_add(1);
    ++s.counts.raised;
    notify_owners();
}

// The latches as the status request reports them: port 0 lines in bits 0-7
// and the channels in bits 8 and 9 of the word, and in their own flags.
void fill_status(const InterruptState &s, CardRecord &record) {
    if (s.status_replaced) {
        record.irq_status = s.status.word;
        record.tc0_flag = s.status.tc0;
        record.tc1_flag = s.status.tc1;
        return;
    }
    record.tc0_flag = s.channel_latch[0] & 1;
    record.tc1_flag = s.channel_latch[1] & 1;
    record.irq_status = static_cast<uint16_t>(s.latch | record.tc0_flag << kSourceTc0 | record.tc1_flag << kSourceTc1);
}

class InterruptModel : public DeviceModel {
public:
    void power_up(SimCard &card) override { power_up_slot(card.slot); }

    bool read(SimCard &card, const Access &access, uint16_t &value) override { return peek(card, access, value); }

    bool write(SimCard &card, const Access &access, uint16_t value) override {
        return store(card, access, value, is_latch(access));
    }

    bool peek(SimCard &card, const Access &access, uint16_t &value) override {
        const uint16_t *reg = register_of(state[card.slot], access);
        if (reg != nullptr) value = *reg;
        return reg != nullptr;
    }

    bool poke(SimCard &card, const Access &access, uint16_t value) override {
        return store(card, access, value, false);
    }

    bool request(SimCard &card, unsigned long command, CardRecord &record, int &result) override {
        InterruptState &s = state[card.slot];
        result = 0;
        switch (command) {
        case cmd::kIrqEnable:
            s.driver_enabled = true;
            reschedule();
            return true;
        case cmd::kIrqRelease:
            s.driver_enabled = false;
            s.counts.dropped += query_state[card.slot].unreported.exchange(0);
            reschedule();
            return true;
        case cmd::kIrqAcknowledge: ++s.counts.acknowledged; return true;
        case cmd::kIrqStatus: fill_status(s, record); return true;
        default: return false;
        }
    }

    void port0_lines_changed(SimCard &card, uint8_t before, uint8_t after) override {
        const bool falling = state[card.slot].polarity & 1;
        const uint8_t edges = static_cast<uint8_t>(falling ? before & ~after : ~before & after);
        for (unsigned line = 0; line < 8; ++line)
            if (edges >> line & 1) source_event(card, line);
    }

    void timer_counter_event(SimCard &card, unsigned channel) override {
        if (channel < 2) source_event(card, kSourceTc0 + channel);
    }


private:
    // A latch clears the bits written as 1; other registers take the value.
    static bool store(SimCard &card, const Access &access, uint16_t value, bool clear_written_bits) {
        uint16_t *reg = register_of(state[card.slot], access);
        if (reg == nullptr) return false;
        if (access.width == 1) value &= 0xff;
        *reg = clear_written_bits ? static_cast<uint16_t>(*reg & ~value) : value;
        if (reg == &state[card.slot].enable) reschedule();
        return true;
    }
};

InterruptModel &model = register_model<InterruptModel>();

InterruptState &state_of(uint32_t number) {
    return state[card_for_control(number).slot];
}

}  // namespace

void answer_interrupt_query(unsigned slot, CardRecord &record) {
    QueryState &q = query_state[slot];
    uint32_t unreported = q.unreported.load();
    do {
        if (unreported == 0) {
            record.irq_pending = 0;
            return;
        }
    } while (!q.unreported.compare_exchange_weak(unreported, unreported - 1));
    record.irq_pending = q.reply.load(std::memory_order_relaxed);
    q.reported.fetch_add(1, std::memory_order_relaxed);
    if (unreported > 1) notify_owners();
}

bool can_raise_interrupts(const SimCard &card) {
    const InterruptState &s = state[card.slot];
    return (s.enable & 1) && s.driver_enabled;
}

void fire_interrupt(uint32_t card, unsigned source) {
    SimLock lock;
    source_event(card_for_control(card), unit_for_control(source, kSources, "interrupt source"));
}

void set_query_reply(uint32_t card, uint16_t pending) {
    SimLock lock;
    query_state[card_for_control(card).slot].reply.store(pending, std::memory_order_relaxed);
}

void set_status_reply(uint32_t card, const StatusReply &reply) {
    SimLock lock;
    InterruptState &s = state_of(card);
    s.status_replaced = true;
    s.status = reply;
}

void clear_status_reply(uint32_t card) {
    SimLock lock;
    state_of(card).status_replaced = false;
}

InterruptCounts interrupt_counts(uint32_t card) {
    SimLock lock;
    const unsigned slot = card_for_control(card).slot;
    InterruptCounts counts = state[slot].counts;
    counts.reported = query_state[slot].reported.load();
    return counts;
}

uint64_t acknowledgements(uint32_t card) {
    return interrupt_counts(card).acknowledged;
}

bool interrupts_signalled(uint32_t card) {
    SimLock lock;
    return state_of(card).driver_enabled;
}

}  // namespace dqsim
