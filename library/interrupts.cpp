// SPDX-License-Identifier: MIT
// Interrupt family: the sources' mask and polarity, the status, enabling and
// disabling a card's interrupt, and delivery of each interrupt to a callback
// on the card's own service thread, woken by the process's SIGIO handler.
//
// Delivery: the driver raises SIGIO; the handler asks every present card
// whether it has an interrupt and posts that card's semaphore once per
// interrupt reported; the card's service thread takes one post per callback
// and acknowledges the interrupt after the callback returns.
//
// A disable cancels the service thread without waiting for it, so a quick
// disable, link and enable can leave the cancelled thread alive beside the
// new one for a moment. Two rules keep either from swallowing a post:
//  - only the holder of the card's baton (a binary semaphore) waits for
//    posts, so a cancelled waiter can never take the futex wake-up that was
//    meant for its successor; the baton goes back when a thread ends;
//  - a thread that finds itself cancelled right after taking a post gives
//    the post back before it ends, without calling the callback.
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <semaphore.h>

#include "card_table.h"
#include "interrupts.h"
#include "service_mode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace dq76180b {
namespace {

// Source word: bits 0-7 lines of TTL port 0, bit 8 channel 0, bit 9 channel 1.
constexpr unsigned kTc0SourceBit = 8;
constexpr unsigned kTc1SourceBit = 9;

// Registers reached through the primitives: space argument and offset.
constexpr unsigned char kMaskSpace = 0;
constexpr unsigned long kTtlMaskRegister = 38;  // byte, bit i = line i
constexpr unsigned long kTc0MaskRegister = 22;  // word, bit 0
constexpr unsigned long kTc1MaskRegister = 54;  // word, bit 0
constexpr unsigned char kPolaritySpace = 1;
constexpr unsigned long kPolarityRegister = 36;  // byte, 0 or 1

// The latches that the enable sequence reads and writes back unchanged, in
// the order the card expects them, before it switches the interrupt on.
struct LatchRegister {
    bool tc_window;  // else the base window
    bool word;       // else a byte
    uint16_t offset;
};
constexpr LatchRegister kLatchesBeforeEnable[] = {
    {false, false, 40},  // interrupt latch
    {true, true, 24},    // channel 0 interrupt register
    {true, true, 56},    // channel 1 interrupt register
};
constexpr uint16_t kIrqEnableRegister = 118;

pthread_t thread[kMaxCards];
sem_t condition_sem[kMaxCards];  // one post per interrupt not yet served
sem_t baton[kMaxCards];          // held by the one thread that waits for posts
bool semaphores_ready = false;

// The whole callback pointer, read afresh by the service thread for every
// interrupt. Field 140 of the table entry is only 32 bits wide.
std::atomic<DQ76180B_Callback> callbacks[kMaxCards];

// The last interrupt enable request of the card failed: the enabled flag is
// set (so a disable still switches the card off), but the next enable must
// send the request again.
bool enable_request_failed[kMaxCards];

void drain(sem_t &semaphore) {
    while (sem_trywait(&semaphore) == 0) {
    }
}

// Waits for a post; a signal handler that interrupts the wait resumes it.
// False when the semaphore cannot be waited on. A cancellation point.
bool take(sem_t &semaphore) {
    for (;;) {
        if (sem_wait(&semaphore) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void give_back(void *semaphore) {
    sem_post(static_cast<sem_t *>(semaphore));
}

// The end of a service thread, by cancellation: the baton goes on to the
// card's next thread if this one held it.
struct ThreadEnd {
    sem_t *baton;
    bool holding_baton;
};

void end_service_thread(void *thread_end) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer does not see the frames that a cancellation unwinds
    // and would find their guard zones still marked in what runs after this.
    __asan_handle_no_return();
#endif
    const auto &end = *static_cast<ThreadEnd *>(thread_end);
    if (end.holding_baton) give_back(end.baton);
}

void keep_callback(unsigned char card, DQ76180B_Callback callback) {
    callbacks[card].store(callback, std::memory_order_release);
    if constexpr (sizeof(callback) <= sizeof(CardRecord::callback)) {
        // Where a pointer fits, the table entry carries it too, for the driver.
        store_callback_field(card, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback)));
    }
}

void install_sigio_handler() {
    struct sigaction action {};
    action.sa_handler = DQ76180B_sigaction;
    action.sa_flags = SA_RESTART;  // calls of other threads the signal interrupts go on
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, nullptr);
}

// The thread is created with SIGIO blocked, so the handler never runs on a
// service thread. A service thread's cancellation is deferred, but the C
// library acts on it at once while the thread blocks in a wait, even inside
// a signal handler that interrupted the wait: the handler would die between
// taking an interrupt from the driver and posting it, or before its first
// query. The result is pthread_create's.
int start_service_thread(unsigned char card) {
    // Interrupts that arrived while the card had no service thread are
    // not delivered.
    drain(condition_sem[card]);
    sigset_t sigio;
    sigset_t caller_mask;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    pthread_sigmask(SIG_BLOCK, &sigio, &caller_mask);
    const int created = pthread_create(&thread[card], nullptr, ThreadProc, &CardInfo[card]);
    if (created == 0) Param[card][kThreadRunning] = 1;
    pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    return created;
}

// Cancellation is deferred: the thread ends at its next wait, or after the
// callback it is running and that callback's acknowledge. Nobody waits for
// it: it is detached here, after the cancel. It is created joinable so that
// its handle stays valid until then, also if it has ended by itself: the
// handle of a detached thread that has ended may be freed, and cancelling
// it is undefined (a crash on some C libraries). A callback may cancel its
// own thread this way: the C library stores a new thread's handle before
// the thread runs, so even the first callback of a thread finds its own
// handle here.
void cancel_service_thread(unsigned char card) {
    if (Param[card][kThreadRunning]) {
        pthread_cancel(thread[card]);
        pthread_detach(thread[card]);
    }
    Param[card][kThreadRunning] = 0;
}

// One interrupt: the callback, then the acknowledge with the card's own
// table entry, in the session in which the interrupt was taken. Neither may
// be cut short by a cancellation.
void serve_interrupt(CardRecord &entry, unsigned char card, Session session) {
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    // A card linked with a null callback still has its interrupts acknowledged.
    if (const DQ76180B_Callback callback = callbacks[card].load(std::memory_order_acquire)) callback(card);
    send_request_in(session, cmd::kIrqAcknowledge, entry);
    pthread_setcancelstate(state, nullptr);
}

// The card whose table entry a service thread is given: the entry's place
// in the table, or the card number of a record outside it.
uint32_t served_card(const void *card_entry) {
    const auto address = reinterpret_cast<uintptr_t>(card_entry);
    const auto table = reinterpret_cast<uintptr_t>(CardInfo.data());
    if (address >= table && address < table + sizeof CardInfo && (address - table) % sizeof(CardRecord) == 0)
        return static_cast<uint32_t>((address - table) / sizeof(CardRecord));
    return load_field(static_cast<const CardRecord *>(card_entry)->card_number);
}

// A failed query leaves its interrupt with the driver, which signals again
// only after a query that reported one: asked once, the interrupt would
// wait for the next signal. A query that keeps failing is given up after a
// few tries, so that it costs each signal a bounded time. True once a query
// was answered.
constexpr int kQueryAttempts = 4;

bool query_card(CardRecord &query) {
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        query.irq_pending = 0;
        if (send_request(cmd::kIrqQuery, query) == 0) return true;
    }
    return false;
}

}  // namespace

// A start after a close must not re-initialise a semaphore that a live
// service thread waits on, nor leave a card with two service threads: the
// semaphores are set up once, and later starts end the threads of cards that
// were linked but never enabled and drop what their semaphores still hold.
void prepare_interrupts_for_start() {
    for (unsigned char card = 0; card < kMaxCards; ++card) {
        if (!semaphores_ready) {
            sem_init(&condition_sem[card], 0, 0);
            sem_init(&baton[card], 0, 1);
        } else {
            cancel_service_thread(card);
            drain(condition_sem[card]);
        }
        callbacks[card].store(nullptr, std::memory_order_relaxed);
        enable_request_failed[card] = false;
    }
    semaphores_ready = true;
}

// Writes 0 to the interrupt enable register, ends the service thread, clears
// both flags and releases the card's interrupt. Ends at the first failure.
int disable_card_interrupts(unsigned char card) {
    CardRecord record = table_entry(card);
    record.reg_offset = kIrqEnableRegister;
    record.value.byte = 0;
    if (const int result = send_and_keep(cmd::kByteWrite, record); result != 0) return result;
    cancel_service_thread(card);
    Param[card][kIrqEnabled] = 0;
    enable_request_failed[card] = false;
    return send_and_keep(cmd::kIrqRelease, record);
}

}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_IRQ_mask_set(unsigned char card, unsigned short mask) {
    if (via_service()) return forward(Function::kIrqMaskSet, {card, mask});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    // All three writes are made; a failure of any of them is reported.
    FirstFailure outcome;
    outcome.add(DQ76180B_WriteWord(card, kMaskSpace, kTc0MaskRegister, mask >> kTc0SourceBit & 1));
    outcome.add(DQ76180B_WriteWord(card, kMaskSpace, kTc1MaskRegister, mask >> kTc1SourceBit & 1));
    outcome.add(DQ76180B_WriteByte(card, kMaskSpace, kTtlMaskRegister, static_cast<unsigned char>(mask)));
    return outcome.result();
}

DQ76180B_API int DQ76180B_IRQ_mask_read(unsigned char card, unsigned short *mask) {
    if (via_service()) return forward(Function::kIrqMaskRead, {card}, mask);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    unsigned char lines = 0;
    unsigned short tc0 = 0;
    unsigned short tc1 = 0;
    FirstFailure outcome;
    outcome.add(DQ76180B_ReadByte(card, kMaskSpace, kTtlMaskRegister, &lines));
    outcome.add(DQ76180B_ReadWord(card, kMaskSpace, kTc0MaskRegister, &tc0));
    outcome.add(DQ76180B_ReadWord(card, kMaskSpace, kTc1MaskRegister, &tc1));
    *mask = static_cast<unsigned short>(lines | (tc0 & 1) << kTc0SourceBit | (tc1 & 1) << kTc1SourceBit);
    return outcome.result();
}

DQ76180B_API int DQ76180B_IRQ_IO_polarity_set(unsigned char card, unsigned char polarity) {
    if (via_service()) return forward(Function::kIrqPolaritySet, {card, polarity});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (polarity > 1) return DQ76180B_ERR_VALUE;
    return DQ76180B_WriteByte(card, kPolaritySpace, kPolarityRegister, polarity);
}

DQ76180B_API int DQ76180B_IRQ_IO_polarity_read(unsigned char card, unsigned char *polarity) {
    if (via_service()) return forward(Function::kIrqPolarityRead, {card}, polarity);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    return DQ76180B_ReadByte(card, kPolaritySpace, kPolarityRegister, polarity);
}

DQ76180B_API int DQ76180B_IRQ_status_read(unsigned char card, unsigned short *status) {
    if (via_service()) return service_irq_status_read(card, status);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    CardRecord record = table_entry(card);
    if (const int result = send_and_keep(cmd::kIrqStatus, record); result != 0) return result;
    // The channels' bits come from their own flags; the rest passes as sent.
    constexpr uint16_t kChannelBits = 1u << kTc0SourceBit | 1u << kTc1SourceBit;
    *status = static_cast<unsigned short>((record.irq_status & ~kChannelBits) | (record.tc0_flag & 1) << kTc0SourceBit |
                                          (record.tc1_flag & 1) << kTc1SourceBit);
    return 0;
}

DQ76180B_API int DQ76180B_IRQ_enable(unsigned char card) {
    if (via_service()) return forward(Function::kIrqEnable, {card});
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    const CardRecord entry = table_entry(card);
    CardRecord record = entry;
    // A read leaves the value in the record, so the write sends it back as read.
    for (const LatchRegister &latch : kLatchesBeforeEnable) {
        record.base_address = latch.tc_window ? entry.tc_address : entry.base_address;
        record.reg_offset = latch.offset;
        if (const int result = send_and_keep(latch.word ? cmd::kWordRead : cmd::kByteRead, record); result != 0)
            return result;
        if (const int result = send_and_keep(latch.word ? cmd::kWordWrite : cmd::kByteWrite, record); result != 0)
            return result;
    }
    record.base_address = entry.base_address;
    record.reg_offset = kIrqEnableRegister;
    record.value.byte = 1;
    if (const int result = send_and_keep(cmd::kByteWrite, record); result != 0) return result;

    if (Param[card][kIrqEnabled] && !enable_request_failed[card]) return 0;
    Param[card][kIrqEnabled] = 1;
    const int result = send_and_keep(cmd::kIrqEnable, record);
    enable_request_failed[card] = result != 0;
    return result;
}

DQ76180B_API int DQ76180B_IRQ_disable(unsigned char card) {
    if (via_service()) return service_irq_disable(card);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    if (!Param[card][kIrqEnabled]) return 0;  // a linked card keeps its thread
    return disable_card_interrupts(card);
}

DQ76180B_API int DQ76180B_IRQ_process_link(unsigned char card, DQ76180B_Callback callback) {
    if (via_service()) return service_irq_link(card, callback);
    if (!card_present(card)) return DQ76180B_ERR_CARD_ID;
    keep_callback(card, callback);
    // Process-wide and harmless to repeat; failures go unnoticed here, as
    // the driver's signals would.
    install_sigio_handler();
    request_async_notification();
    // A card without its thread would have its interrupts taken from the
    // driver and never served: report it; the next link tries again.
    if (!Param[card][kThreadRunning]) {
        if (const int error = start_service_thread(card); error != 0) {
            errno = error;
            return -1;
        }
    }
    return 0;
}

// Runs on whichever thread the kernel picks: device queries and semaphore
// posts only, no lock, no allocation, errno as found.
DQ76180B_API void DQ76180B_sigaction(int signal_number) {
    if (signal_number != SIGIO) return;
    const int saved_errno = errno;
    for (unsigned char card = 0; card < kMaxCards; ++card) {
        // Interrupts of a table that a start is rewriting belong to the
        // session that it ends.
        CardRecord query;
        if (!settled_table_entry(card, query)) continue;
        if (query_card(query) && query.irq_pending == 1) sem_post(&condition_sem[card]);
    }
    errno = saved_errno;
}

// The service thread of the card whose table entry it is given. It ends by
// cancellation, at one of its waits (or when its semaphores cannot be
// waited on, which leaves nothing to serve).
DQ76180B_API void *ThreadProc(void *card_entry) {
    // An entry at index n holds card n. The card is taken from the entry's
    // place: a thread that starts late must not read an entry that the next
    // start is already rewriting.
    const uint32_t number = served_card(card_entry);
    if (number >= kMaxCards) return nullptr;  // not a card of the table
    const auto card = static_cast<unsigned char>(number);
    CardRecord &entry = *static_cast<CardRecord *>(card_entry);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);

    ThreadEnd end{&baton[card], false};
    pthread_cleanup_push(end_service_thread, &end);
    // The semaphore's fast path may not look at a pending cancellation, so
    // each wait is preceded by an explicit test.
    pthread_testcancel();
    end.holding_baton = take(baton[card]);
    while (end.holding_baton) {
        pthread_testcancel();
        const Session session = current_session();
        if (!take(condition_sem[card])) break;
        // Cancelled while the post was on its way: it belongs to the next
        // service thread of the card.
        pthread_cleanup_push(give_back, &condition_sem[card]);
        pthread_testcancel();
        pthread_cleanup_pop(0);
        serve_interrupt(entry, card, session);
    }
    pthread_cleanup_pop(1);
    return nullptr;
}
