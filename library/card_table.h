// State shared by every function family: the device descriptor, the card
// table, the last request result and the per-card interrupt flags, plus the
// helpers that every exported function uses for its checks and requests.
#pragma once

#include <array>
#include <atomic>

#include "DQ76180B.h"
#include "card_record.h"

namespace dq76180b {

// Descriptor of "/dev/DQ76180B"; -1 whenever the library holds none. The
// SIGIO handler and the service threads use it while start and close run.
extern std::atomic<int> fd;
// Result of the latest driver request of any exported function. Callbacks on
// service threads may call the library too, hence atomic.
extern std::atomic<int> Status;
extern std::array<CardRecord, kMaxCards> CardInfo;
// Per card: [0] interrupt enabled, [1] service thread running.
extern unsigned char Param[kMaxCards][2];
enum ParamFlag { kIrqEnabled = 0, kThreadRunning = 1 };

constexpr std::array<CardRecord, kMaxCards> free_card_table() {
    std::array<CardRecord, kMaxCards> table{};
    for (CardRecord &entry : table) entry.card_number = kFreeSlot;
    return table;
}

inline bool card_present(unsigned char card) {
    return card < kMaxCards && CardInfo[card].card_number != kFreeSlot;
}

// One driver request; the result is passed on unchanged.
int send_request(unsigned long command, CardRecord &record);

// Stores a request result as the library's last result and hands it back.
inline int keep_status(int result) {
    Status.store(result, std::memory_order_relaxed);
    return result;
}

inline int send_and_keep(unsigned long command, CardRecord &record) {
    return keep_status(send_request(command, record));
}

// Calls in a sequence that goes on after a failure report the first failing
// result rather than the last one.
class FirstFailure {
public:
    void add(int result) {
        if (first_ == 0) first_ = result;
    }
    int result() const { return first_; }

private:
    int first_ = 0;
};

// Interrupt machinery used by the frame (defined with the interrupt family).
void prepare_interrupts_for_start();
int disable_card_interrupts(unsigned char card);

}  // namespace dq76180b
