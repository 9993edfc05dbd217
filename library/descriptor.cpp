// SPDX-License-Identifier: MIT
// The descriptor of "/dev/DQ76180B", its sessions and the requests in
// flight on it (see descriptor.h).
//
// A request marks itself in flight in its thread's own slot, with a plain
// load and store, before it reads the descriptor; a close retires the
// descriptor, then has every thread of the process pass a full barrier
// (membarrier; a thread that is not running passed one when it stopped) and
// waits for the marked slots. Either the close sees a request's mark, or the
// request reads the retired descriptor. Where membarrier is missing, and
// for threads beyond the slots, requests count in one shared count with
// sequentially consistent read-modify-writes instead.
#include "descriptor.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dq76180b {
namespace {

std::atomic<int> descriptor{-1};  // -1 whenever the library holds none
std::atomic<Session> session{0};

// One thread's requests in flight, on a cache line of its own. Only its
// thread changes the count; a request of the SIGIO handler that interrupts
// the load and the store leaves the count as it found it.
struct alignas(64) ThreadSlot {
    std::atomic<unsigned> requests{0};
    std::atomic<pid_t> owner{0};  // thread id; 0: free
};
constexpr int kThreadSlots = 128;
ThreadSlot slots[kThreadSlots];
std::atomic<unsigned> shared_requests{0};

// The lock-free atomics the SIGIO handler uses.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<pid_t>::is_always_lock_free);

// A thread's count: its slot's address, or with the low bit set the shared
// count (kUnclaimed: the thread has not asked for a slot yet).
constexpr uintptr_t kShared = 1;
constexpr uintptr_t kUnclaimed = kShared;
const uintptr_t kSharedCount = reinterpret_cast<uintptr_t>(&shared_requests) | kShared;
// Static TLS: the SIGIO handler reads it, and a block of a library that
// dlopen loaded would otherwise be allocated at a thread's first use.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t thread_count = kUnclaimed;

enum class Barrier { kUntried, kRegistered, kMissing };
std::atomic<Barrier> barrier{Barrier::kUntried};

long membarrier(int command) {
    return syscall(__NR_membarrier, command, 0, 0);
}

Barrier register_membarrier() {
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    const bool registered = commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                            membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return registered ? Barrier::kRegistered : Barrier::kMissing;
}

// The child of a fork has only the forking thread, which is in no request,
// and a registration of its own to make.
void forget_threads_in_child() {
    for (ThreadSlot &slot : slots) {
        slot.requests.store(0, std::memory_order_relaxed);
        slot.owner.store(0, std::memory_order_relaxed);
    }
    shared_requests.store(0, std::memory_order_relaxed);
    thread_count = kUnclaimed;
    barrier.store(barrier.load() == Barrier::kUntried ? Barrier::kUntried : register_membarrier());
}
const int fork_handler = pthread_atfork(nullptr, nullptr, forget_threads_in_child);

bool thread_ended(pid_t process, pid_t thread) {
    return syscall(SYS_tgkill, process, thread, 0) != 0 && errno == ESRCH;
}

bool take_slot(ThreadSlot &slot, pid_t owner, pid_t self) {
    return slot.owner.compare_exchange_strong(owner, self);
}

// A free slot, or else the slot of a thread that has ended. A slot with this
// thread's id is its own (a request of the SIGIO handler took it while this
// thread was taking one) or that of an ended thread whose id came back.
uintptr_t claim_slot() {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (ThreadSlot &slot : slots) {
        const pid_t owner = slot.owner.load(std::memory_order_relaxed);
        if ((owner == 0 || owner == self) && take_slot(slot, owner, self)) return reinterpret_cast<uintptr_t>(&slot);
    }
    const pid_t process = getpid();
    for (ThreadSlot &slot : slots) {
        const pid_t owner = slot.owner.load(std::memory_order_relaxed);
        if (slot.requests.load(std::memory_order_acquire) == 0 && thread_ended(process, owner) &&
            take_slot(slot, owner, self))
            return reinterpret_cast<uintptr_t>(&slot);
    }
    return kSharedCount;
}

// A thread's first request after the first start takes a slot for good.
// Async-signal-safe: system calls and atomics only.
uintptr_t find_count() {
    const Barrier state = barrier.load(std::memory_order_acquire);
    if (state == Barrier::kUntried) return kSharedCount;  // asks again next time
    const int saved_errno = errno;
    thread_count = state == Barrier::kRegistered ? claim_slot() : kSharedCount;
    errno = saved_errno;
    return thread_count;
}

std::atomic<unsigned> &slot_count(uintptr_t count) {
    return *reinterpret_cast<std::atomic<unsigned> *>(count);
}

// The descriptor as one request may use it, from before it is read until
// the request is answered.
class RequestInFlight {
public:
    RequestInFlight() : count_(thread_count) {
        if (__builtin_expect(count_ == kUnclaimed, 0)) count_ = find_count();
        if (__builtin_expect((count_ & kShared) == 0, 1)) {
            std::atomic<unsigned> &requests = slot_count(count_);
            requests.store(requests.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            // Kept before the read of the descriptor; the close's membarrier
            // does the rest.
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            shared_requests.fetch_add(1);
        }
    }
    // Release: the request is answered before a close sees it gone.
    ~RequestInFlight() {
        if (__builtin_expect((count_ & kShared) == 0, 1)) {
            std::atomic<unsigned> &requests = slot_count(count_);
            requests.store(requests.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        } else {
            shared_requests.fetch_sub(1, std::memory_order_release);
        }
    }
    RequestInFlight(const RequestInFlight &) = delete;
    RequestInFlight &operator=(const RequestInFlight &) = delete;

    int request(unsigned long command, CardRecord &record) const {
        const int open_descriptor = descriptor.load();
        if (open_descriptor < 0) {
            errno = EBADF;
            return -1;
        }
        return ioctl(open_descriptor, command, &record);
    }

private:
    uintptr_t count_;
};

void wait_until_zero(const std::atomic<unsigned> &count) {
    // Requests take microseconds and wait for nothing of the library.
    while (count.load(std::memory_order_acquire) != 0) sched_yield();
}

}  // namespace

int open_device(const char *path) {
    if (barrier.load() == Barrier::kUntried)
        barrier.store(fork_handler == 0 ? register_membarrier() : Barrier::kMissing, std::memory_order_release);
    const int opened = open(path, O_RDWR);
    if (opened < 0) return opened;
    session.fetch_add(1);
    descriptor.store(opened);
    return opened;
}

bool device_open() {
    return descriptor.load() >= 0;
}

void close_device() {
    const int retired = descriptor.exchange(-1);
    if (retired < 0) return;
    session.fetch_add(1);
    // Once registered, the command cannot fail.
    if (barrier.load() == Barrier::kRegistered) membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    for (const ThreadSlot &slot : slots) wait_until_zero(slot.requests);
    wait_until_zero(shared_requests);
    close(retired);
}

Session current_session() {
    return session.load();
}

int send_request(unsigned long command, CardRecord &record) {
    return RequestInFlight{}.request(command, record);
}

int send_request_in(Session wanted, unsigned long command, CardRecord &record) {
    const RequestInFlight in_flight;
    if (session.load() != wanted) {
        errno = EBADF;
        return -1;
    }
    return in_flight.request(command, record);
}

void request_async_notification() {
    const RequestInFlight in_flight;
    const int open_descriptor = descriptor.load();
    if (open_descriptor < 0) return;
    fcntl(open_descriptor, F_SETOWN, getpid());
    const int flags = fcntl(open_descriptor, F_GETFL);
    if (flags >= 0) fcntl(open_descriptor, F_SETFL, flags | FASYNC);
}

bool lock_device(bool exclusive) {
    const RequestInFlight in_flight;
    const int open_descriptor = descriptor.load();
    if (open_descriptor < 0) return false;
    // Only a lock held by the other side refuses; a node without file locks
    // cannot tell, and is taken.
    return flock(open_descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace dq76180b
