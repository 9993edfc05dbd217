// SPDX-License-Identifier: MIT
// The simulated driver: cards, register requests, enumeration, the two
// request paths and the simulated descriptors.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_core.h"

namespace dqsim {
namespace {

using namespace dq76180b;

// Filled by ModelRegistration. The order matters: the first model that claims a register access or
// a request answers it, and the later ones are not asked.
DeviceModel *models[kMaxModels];
unsigned model_count = 0;

// A reset fills the slots from 0 upwards; a slot is not the same as a card's index or its number.
SimCard cards_[kMaxSimCards];
bool device_node = true;
// What the count request answers; a setup can make it differ from the number of cards present.
int reported_count = 1;
bool configured = false;  // by a test, or from the environment at the first open

// The interrupt query finds its card here, without the lock: the number
// of the card in each slot, with kPresent set while it is present.
constexpr uint64_t kPresent = uint64_t{1} << 32;
// Written by resets alone. The present bit lies above the 32-bit number, so a card numbered 0 is
// stored as 0x100000000 and differs from an empty slot, which is 0.
std::atomic<uint64_t> query_directory[kMaxSimCards];

// Simulated descriptors and their asynchronous-notification state.
struct Descriptor {
    // The value -1 marks a free entry. open_device stores the number last, so whoever finds it
    // also sees the entry's new flags and owner.
    std::atomic<int> fd{-1};
    std::atomic<int> flags{0};
    std::atomic<int> owner{0};
};
constexpr unsigned kMaxDescriptors = 8;
Descriptor descriptors[kMaxDescriptors];

int fail(int error) {
    errno = error;
    return -1;
}

// Finds the card and which of its two windows starts at `address`. `window` is set only on a
// match, and register_accesses relies on keeping its own value otherwise.
SimCard *card_by_window(uint32_t address, Window &window) {
    for (SimCard &card : cards_) {
        if (!card.present) continue;
        if (card.placement.base_address == address) {
            window = Window::Base;
            return &card;
        }
        if (card.placement.tc_address == address) {
            window = Window::Tc;
            return &card;
        }
    }
    return nullptr;
}

// The first model that claims the access supplies the value; a register that no model claims
// behaves as plain storage.
uint16_t read_register(SimCard &card, const Access &access) {
    uint16_t value = 0;
    for (unsigned i = 0; i < model_count; ++i)
        if (models[i]->read(card, access, value)) return value;
    return card.stored(access);
}

// A model that claims a write has to keep the value itself, since the stored copy is then left as
// it was.
void write_register(SimCard &card, const Access &access, uint16_t value) {
    for (unsigned i = 0; i < model_count; ++i)
        if (models[i]->write(card, access, value)) return;
    card.stored(access) = value;
}

int register_request(unsigned long command, CardRecord &record) {
    Window window;
    SimCard *card = card_by_window(record.base_address, window);
    // Register requests name their card by window address, not by number, so an address that
    // starts no window is an invalid argument.
    if (card == nullptr || record.reg_offset >= kWindowSize) return fail(EINVAL);
    const bool word = command == cmd::kWordRead || command == cmd::kWordWrite;
    const Access access{window, word ? 2 : 1, record.reg_offset};
    if (command == cmd::kByteRead) {
        record.value.byte = static_cast<uint8_t>(read_register(*card, access));
    } else if (command == cmd::kWordRead) {
        record.value.word = read_register(*card, access);
    } else {
        // A byte write passes only the record's byte, widened to 16 bits with a zero upper half.
        write_register(*card, access, word ? record.value.word : record.value.byte);
    }
    return 0;
}

// Looks for the placement index, not the slot, so there can be gaps: with cards at index 0 and 2,
// asking for 1 gives ENODEV.
int enumeration_request(CardRecord &record) {
    const unsigned index = record.value.byte;
    for (const SimCard &card : cards_) {
        if (!card.present || card.placement.index != static_cast<int>(index)) continue;
        record.card_number = card.placement.number;
        record.base_address = card.placement.base_address;
        record.tc_address = card.placement.tc_address;
        return 0;
    }
    return fail(ENODEV);
}

// The order matters. Register requests find their card by address, and the count and enumeration
// requests must work before the caller knows any card number; only what remains is looked up by
// number.
int dispatch(unsigned long command, CardRecord &record) {
    if (is_register_command(command)) return register_request(command, record);
    if (command == cmd::kCardCount) {
        record.value.byte = static_cast<uint8_t>(reported_count);
        return 0;
    }
    if (command == cmd::kEnumerate) return enumeration_request(record);
    // The second byte of a command is its ioctl type. A foreign type is refused before the card
    // lookup, so it gives ENOTTY even if the record holds no valid card number.
    if ((command >> 8 & 0xff) != 'j') return fail(ENOTTY);
    SimCard *card = card_by_number(record.card_number);
    if (card == nullptr) return fail(EINVAL);
    for (unsigned i = 0; i < model_count; ++i) {
        int result = 0;
        if (models[i]->request(*card, command, record, result)) return result;
    }
    return fail(ENOTTY);
}

// A single atomic load compares presence and number together, so no lock is needed and a reset
// cannot show one without the other.
int query_slot(uint32_t number) {
    for (unsigned slot = 0; slot < kMaxSimCards; ++slot)
        if (query_directory[slot].load(std::memory_order_acquire) == (kPresent | number)) return static_cast<int>(slot);
    return -1;
}

// Both paths: a triggered failure rule, or the answer of `serve`.
template <typename Serve>
int answer(unsigned long command, CardRecord &record, Serve serve) {
    // Restored at the end after a success, so that a request that worked leaves the caller's errno
    // alone, although it is zeroed on the way.
    const int saved_errno = errno;
    // Kept for the log, because serving the request overwrites the record in place.
    const CardRecord in = record;
    int result;
    int error = 0;
    Failure rule;
    // When a rule strikes, `serve` does not run, so the request has no effect on the card. The
    // record can still carry a reply value next to the error.
    if (triggered_failure(command, record, rule)) {
        if (rule.reply_value >= 0) record.value.word = static_cast<uint16_t>(rule.reply_value);
        result = -1;
        error = rule.error;
    } else {
        errno = 0;
        result = serve();
        if (result != 0) error = errno;
    }
    // Logged before errno is set for the caller, so nothing that happens while logging can disturb
    // it.
    log_request(command, in, record, result, error);
    errno = result != 0 ? error : saved_errno;
    return result;
}

// The interrupt query comes from the library's SIGIO handler, on whatever
// thread the signal landed, perhaps one that holds the lock: it is answered
// from atomic state only. Nothing needs advancing for it: a request or the
// clock thread raised every interrupt that is due.
int serve_query(CardRecord &record) {
    // Because this may interrupt a thread that holds the lock, the failure rules and the log that
    // `answer` uses must do without the lock too.
    return answer(cmd::kIrqQuery, record, [&record] {
        const int slot = query_slot(record.card_number);
        if (slot < 0) return fail(EINVAL);
        answer_interrupt_query(static_cast<unsigned>(slot), record);
        return 0;
    });
}

// Negative numbers have to be turned away first: free entries hold -1, so a search for -1 would
// return one of them.
Descriptor *descriptor(int fd) {
    if (fd < 0) return nullptr;
    for (Descriptor &d : descriptors)
        if (d.fd.load(std::memory_order_acquire) == fd) return &d;
    return nullptr;
}

}  // namespace

ModelRegistration::ModelRegistration(DeviceModel &model) {
    // A part of the card that never ran would fail tests far from here.
    if (model_count == kMaxModels)
        refuse_control("more than " + std::to_string(kMaxModels) + " card models registered; raise kMaxModels");
    // Only the pointer is kept, so the model must live as long as requests can arrive.
    models[model_count++] = &model;
}

SimCard *card_by_number(uint32_t number) {
    for (SimCard &card : cards_)
        if (card.present && card.placement.number == number) return &card;
    return nullptr;
}

// There is no range check, so the caller must pass a slot below kMaxSimCards.
SimCard &card_in_slot(unsigned slot) {
    return cards_[slot];
}

void advance_models() {
    // Read once, so that all cards and models advance to the same moment; in real time each
    // further reading would be a little later.
    const uint64_t now = clock_now();
    for (SimCard &card : cards_) {
        if (!card.present) continue;
        for (unsigned i = 0; i < model_count; ++i) models[i]->advance(card, now);
    }
}

uint64_t next_model_event(uint64_t now) {
    uint64_t next = kNever;
    for (SimCard &card : cards_) {
        // A card that cannot raise interrupts needs no wake-up: the next request brings it up to
        // date. With no event at all the result stays kNever, and the clock thread sleeps until it
        // is signalled.
        if (!card.present || !can_raise_interrupts(card)) continue;
        for (unsigned i = 0; i < model_count; ++i) next = std::min(next, models[i]->next_event(card, now));
    }
    return next;
}

// Goes to every registered model, including one that caused the change itself, so a model must
// cope with hearing of its own doing.
void broadcast_port0_lines(SimCard &card, uint8_t before, uint8_t after) {
    for (unsigned i = 0; i < model_count; ++i) models[i]->port0_lines_changed(card, before, after);
}

void broadcast_timer_counter_event(SimCard &card, unsigned channel) {
    for (unsigned i = 0; i < model_count; ++i) models[i]->timer_counter_event(card, channel);
}

void notify_owners() {
    for (Descriptor &d : descriptors) {
        if (d.fd.load(std::memory_order_acquire) < 0) continue;
        const int owner = d.owner.load(std::memory_order_relaxed);
        // An owner of 0 has to be skipped, because kill() with 0 signals the caller's whole
        // process group.
        if ((d.flags.load(std::memory_order_relaxed) & O_ASYNC) && owner != 0) kill(owner, SIGIO);
    }
}

int serve_request(int fd, unsigned long command, void *argument) {
    if (argument == nullptr) return fail(EFAULT);
    auto &record = *static_cast<CardRecord *>(argument);
    // Branches off before the hold and the lock, since the signal handler's query must not wait
    // for either.
    if (command == cmd::kIrqQuery) return serve_query(record);
    // Comes before the lock, so that a request held here does not block the other threads'
    // requests and the control calls.
    hold_if_asked(fd, command);
    SimLock lock(LockFor::Request);
    // Brings the models up to the present first, so that the answer shows what happened since the
    // last request.
    advance_models();
    return answer(command, record, [command, &record] { return dispatch(command, record); });
}

int open_device(int flags) {
    SimLock lock;
    // The first open reads the environment unless a reset came earlier. It has to precede the
    // device_node test, which depends on the setup.
    if (!configured) configure_from_environment_locked();
    if (!device_node) return fail(ENOENT);
    for (Descriptor &d : descriptors) {
        if (d.fd.load() >= 0) continue;
        // An empty memory file gives a real descriptor number from the kernel, so it cannot clash
        // with another open file of the process.
        const int fd = memfd_create("DQ76180B", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
        if (fd < 0) return -1;
        // Close-on-exec belongs to the descriptor and not to the status flags, so F_GETFL must not
        // return it.
        d.flags = flags & ~O_CLOEXEC;
        d.owner = 0;
        // Stored last with release order: from here on notify_owners and the lookups can find the
        // entry, and its flags and owner must be in place.
        d.fd.store(fd, std::memory_order_release);
        start_clock_thread_if_needed();
        return fd;
    }
    return fail(EMFILE);
}

bool serves_descriptor(int fd) {
    return descriptor(fd) != nullptr;
}

void forget_descriptor(int fd) {
    note_descriptor_closed(fd);
    SimLock lock;
    // Frees the entry but does not close the descriptor. Old flags and owner may stay, since
    // open_device sets both before the entry is used again.
    if (Descriptor *d = descriptor(fd)) d->fd.store(-1, std::memory_order_release);
}

// False means that the call was not handled here, either because the descriptor is not simulated
// or the command is not one of these four; `result` is then not set.
bool control_descriptor(int fd, int command, long argument, int &result) {
    SimLock lock;
    Descriptor *d = descriptor(fd);
    if (d == nullptr) return false;
    switch (command) {
    case F_SETOWN: d->owner = static_cast<int>(argument); result = 0; return true;
    case F_GETOWN: result = d->owner; return true;
    case F_GETFL: result = d->flags; return true;
    case F_SETFL:
        // Only the status flags can change; the access mode stays.
        d->flags = (d->flags & O_ACCMODE) | (static_cast<int>(argument) & (O_ASYNC | O_NONBLOCK | O_APPEND));
        result = 0;
        return true;
    default: return false;
    }
}

// ---- control interface ----

void reset_locked(const Setup &setup, const CardSettings *settings) {
    // Keeps a later first open from replacing this setup with the environment's. Descriptors that
    // are already open survive a reset.
    configured = true;
    use_real_time(setup.real_time);
    device_node = setup.device_node;
    for (unsigned slot = 0; slot < kMaxSimCards; ++slot) {
        // Cleared before the card is rebuilt, so that a query, which takes no lock, does not find
        // a card that is going away.
        query_directory[slot].store(0);
        cards_[slot] = SimCard{};
    }
    unsigned slot = 0;
    for (const CardPlacement &placement : setup.cards) {
        SimCard &card = cards_[slot];
        // `settings` is indexed by slot, so it needs an entry for every card in the setup.
        if (settings != nullptr) card.settings = settings[slot];
        card.slot = slot++;
        card.present = true;
        card.placement = placement;
        if (card.placement.base_address == 0) card.placement.base_address = default_base_address(placement.index);
        if (card.placement.tc_address == 0) card.placement.tc_address = default_tc_address(placement.index);
        // Runs once the card's settings, slot and addresses are complete, as the models may read
        // them.
        for (unsigned i = 0; i < model_count; ++i) models[i]->power_up(card);
        // Published only after power-up, so a query that finds the number meets a card that is
        // ready.
        query_directory[card.slot].store(kPresent | card.placement.number, std::memory_order_release);
    }
    // A negative count means the true number of cards; 0 is kept as given, so a driver that
    // reports no cards can be simulated.
    reported_count = setup.reported_count >= 0 ? setup.reported_count : static_cast<int>(setup.cards.size());
    clear_failures_locked();
    reset_request_log();
    // Lets go of a hold from before the reset, so that it does not reach into the new setup.
    release_hold();
}

void reset(const Setup &setup) {
    // Shared card numbers are accepted here; the C entry that wants distinct ones checks that
    // before it calls.
    if (const SetupProblem problem = setup_problem(setup, false))
        refuse_control("reset with an impossible setup: " + problem.reason);
    SimLock lock;
    reset_locked(setup, nullptr);
}

// The numbers {7, 3} give card 7 index 0 and card 3 index 1, both with default addresses.
Setup cards(const std::vector<uint32_t> &numbers) {
    Setup setup;
    setup.cards.clear();
    int index = 0;
    for (uint32_t number : numbers) setup.cards.push_back(CardPlacement{index++, number, 0, 0});
    return setup;
}

// The cards lie 0x200 apart: index 2 has its base window at 0xe400 and its timer/counter window at
// 0xe500.
uint32_t default_base_address(int index) {
    return 0xe000u + 0x200u * static_cast<uint32_t>(index);
}

uint32_t default_tc_address(int index) {
    return default_base_address(index) + 0x100u;
}

// For mistakes in a test's own calls: it ends the process at once, so the test stops at the wrong
// call. The C entries check their arguments beforehand to avoid ending up here.
void refuse_control(const std::string &why) {
    std::fprintf(stderr, "dqsim: %s\n", why.c_str());
    std::abort();
}

// Needs the lock for as long as the reference is used, because a reset replaces the cards in
// place.
SimCard &card_for_control(uint32_t number) {
    SimCard *card = card_by_number(number);
    if (card == nullptr) refuse_control("no simulated card number " + std::to_string(number));
    return *card;
}

unsigned unit_for_control(unsigned unit, unsigned count, const char *what) {
    if (unit >= count)
        refuse_control(std::string("no ") + what + " " + std::to_string(unit) + " (0 to " + std::to_string(count - 1) +
                       ")");
    return unit;
}

namespace {

Access access_for_control(Window window, int width, uint16_t offset) {
    if (window != Window::Base && window != Window::Tc) refuse_control("no such register window");
    if (width != 1 && width != 2) refuse_control("no register width " + std::to_string(width) + " (1 or 2)");
    if (offset + width > kWindowSize)
        refuse_control("register offset " + std::to_string(offset) + " + width " + std::to_string(width) +
                       " is past the window's " + std::to_string(kWindowSize) + " bytes");
    return Access{window, width, offset};
}

}  // namespace

// Goes round the request path: it is not logged, triggers no failure rule and does not advance the
// models. They are asked through poke, not write, so they can treat it differently from a driver's
// access.
void poke(uint32_t number, Window window, int width, uint16_t offset, uint16_t value) {
    SimLock lock;
    SimCard &card = card_for_control(number);
    const Access access = access_for_control(window, width, offset);
    for (unsigned i = 0; i < model_count; ++i)
        if (models[i]->poke(card, access, value)) return;
    card.stored(access) = value;
}

// The counterpart of poke, with the same detours: a model's peek answers first, and otherwise the
// stored value.
uint16_t peek(uint32_t number, Window window, int width, uint16_t offset) {
    SimLock lock;
    SimCard &card = card_for_control(number);
    const Access access = access_for_control(window, width, offset);
    uint16_t value = 0;
    for (unsigned i = 0; i < model_count; ++i)
        if (models[i]->peek(card, access, value)) return value;
    return card.stored(access);
}

bool operator==(const RegisterAccess &a, const RegisterAccess &b) {
    return a.write == b.write && a.window == b.window && a.width == b.width && a.offset == b.offset &&
           a.value == b.value && a.result == b.result;
}

std::vector<RegisterAccess> register_accesses() {
    std::vector<RegisterAccess> out;
    for (const Request &r : requests()) {
        if (!is_register_command(r.command)) continue;
        Window window = Window::Base;
        {
            SimLock lock;
            // The log holds only the address, so the window is looked up among the present cards.
            // That fits because a reset empties the log along with the cards. An address that
            // matches none is listed under the base window.
            card_by_window(r.in.base_address, window);
        }
        const bool word = r.command == cmd::kWordRead || r.command == cmd::kWordWrite;
        const bool write = r.command == cmd::kByteWrite || r.command == cmd::kWordWrite;
        // A write's value is in the record as it came in, a read's in the record as it was
        // answered.
        const CardRecord &carrier = write ? r.in : r.out;
        const uint16_t value = word ? carrier.value.word : carrier.value.byte;
        out.push_back(RegisterAccess{write, window, word ? 2 : 1, r.in.reg_offset, value, r.result});
    }
    return out;
}

// A successful word write of 0x12 at offset 6 reads "write word tc @6 = 0x0012 -> 0".
std::string describe(const RegisterAccess &a) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %s @%u = 0x%04x -> %d", a.write ? "write" : "read",
                  a.width == 2 ? "word" : "byte", a.window == Window::Tc ? "tc" : "base", a.offset, a.value,
                  a.result);
    return text;
}

int open_descriptors() {
    int count = 0;
    for (Descriptor &d : descriptors) count += d.fd.load() >= 0;
    return count;
}

// Gives the owner of the first open entry in the table, which need not be the latest one opened.
// The result is 0 both when none is open and when no owner was set.
int owner_pid() {
    SimLock lock;
    for (Descriptor &d : descriptors)
        if (d.fd.load() >= 0) return d.owner;
    return 0;
}

bool async_notification() {
    SimLock lock;
    for (Descriptor &d : descriptors)
        if (d.fd.load() >= 0 && (d.flags & O_ASYNC)) return true;
    return false;
}

}  // namespace dqsim
