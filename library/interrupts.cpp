// Interrupt family: per-card service threads woken by the SIGIO handler.
#include <pthread.h>
#include <semaphore.h>

#include "card_table.h"

namespace dq76180b {
namespace {

constexpr uint16_t kIrqEnableRegister = 118;

pthread_t thread[kMaxCards];
sem_t condition_sem[kMaxCards];
bool semaphores_ready = false;

void drain(sem_t &semaphore) {
    while (sem_trywait(&semaphore) == 0) {
    }
}

}  // namespace

// A start after a close must not re-initialise a semaphore that a live
// service thread waits on, nor leave a card with two service threads.
void prepare_interrupts_for_start() {
    for (unsigned card = 0; card < kMaxCards; ++card) {
        if (!semaphores_ready) {
            sem_init(&condition_sem[card], 0, 0);
            continue;
        }
        if (Param[card][kThreadRunning]) pthread_cancel(thread[card]);
        drain(condition_sem[card]);
    }
    semaphores_ready = true;
}

// Writes 0 to the interrupt enable register, ends the service thread, clears
// both flags and releases the card's interrupt. Ends at the first failure.
int disable_card_interrupts(unsigned char card) {
    CardRecord record = CardInfo[card];
    record.reg_offset = kIrqEnableRegister;
    record.value.byte = 0;
    if (const int result = send_and_keep(cmd::kByteWrite, record); result != 0) return result;
    if (Param[card][kThreadRunning]) pthread_cancel(thread[card]);
    Param[card][kIrqEnabled] = 0;
    Param[card][kThreadRunning] = 0;
    return send_and_keep(cmd::kIrqRelease, record);
}

}  // namespace dq76180b
