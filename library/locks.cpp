// SPDX-License-Identifier: MIT
// Locks. Through the service they are the service's business: it ties
// each lock to the session and the kernel's credentials of its connection.
// Without it the program owns the card alone, so a lock is only recorded,
// and the holder query names this process.
#include <atomic>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "card_table.h"
#include "lock_rules.h"
#include "service_mode.h"

namespace dq76180b {
namespace {

// Bit n: index n is locked by this program (direct mode).
std::atomic<uint32_t> own_locks[kMaxCards][kLockResources];

// The process's name as the kernel keeps it, without its newline.
void own_program(char (&program)[16]) {
    std::memset(program, 0, sizeof program);
    const int file = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    const ssize_t length = read(file, program, sizeof program - 1);
    close(file);
    for (ssize_t i = 0; i < length; ++i)
        if (program[i] == '\n') program[i] = '\0';
}

int direct_check(unsigned char card, unsigned char resource, unsigned char index) {
    return check_lock(card_present(card), resource, index);
}

int service_lock_call(Function function, unsigned char card, unsigned char resource, unsigned char index,
                      DQ76180B_Lock_Holder *holder) {
    ServiceRequest request{};
    request.function = function;
    request.arg_count = 3;
    request.args[0] = card;
    request.args[1] = resource;
    request.args[2] = index;
    ServiceReply reply{};
    const int result = service_exchange(request, reply);
    if (holder != nullptr && result == 0) *holder = reply.holder;
    return result;
}

}  // namespace

void forget_own_locks() {
    for (auto &card : own_locks)
        for (auto &resource : card) resource.store(0, std::memory_order_relaxed);
}

}  // namespace dq76180b

using namespace dq76180b;

DQ76180B_API int DQ76180B_lock(unsigned char card, unsigned char resource, unsigned char index) {
    if (via_service()) return service_lock_call(Function::kLock, card, resource, index, nullptr);
    if (const int result = direct_check(card, resource, index); result != 0) return result;
    own_locks[card][resource].fetch_or(1u << index, std::memory_order_relaxed);
    return 0;
}

DQ76180B_API int DQ76180B_unlock(unsigned char card, unsigned char resource, unsigned char index) {
    if (via_service()) return service_lock_call(Function::kUnlock, card, resource, index, nullptr);
    if (const int result = direct_check(card, resource, index); result != 0) return result;
    own_locks[card][resource].fetch_and(~(1u << index), std::memory_order_relaxed);
    return 0;
}

DQ76180B_API int DQ76180B_lock_holder(unsigned char card, unsigned char resource, unsigned char index,
                                      DQ76180B_Lock_Holder *holder) {
    if (holder == nullptr) return DQ76180B_ERR_PARAMETER;
    if (via_service()) return service_lock_call(Function::kLockHolder, card, resource, index, holder);
    if (const int result = direct_check(card, resource, index); result != 0) return result;
    *holder = DQ76180B_Lock_Holder{};
    if ((own_locks[card][resource].load(std::memory_order_relaxed) & (1u << index)) == 0) return 0;
    holder->pid = static_cast<unsigned int>(getpid());
    holder->uid = static_cast<unsigned int>(getuid());
    own_program(holder->program);
    // No user database lookup here: it may allocate; the uid names the user.
    std::snprintf(holder->user, sizeof holder->user, "%u", holder->uid);
    return 0;
}
