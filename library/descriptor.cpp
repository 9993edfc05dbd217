// SPDX-License-Identifier: MIT
// The descriptor of "/dev/DQ76180B", its sessions and the requests in
// flight on it (see descriptor.h).
#include "descriptor.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace dq76180b {
namespace {

// Sequentially consistent throughout: a request counts itself in flight
// before it reads the descriptor, and a close retires the descriptor before
// it reads the count, so one of the two always sees the other.
std::atomic<int> descriptor{-1};  // -1 whenever the library holds none
std::atomic<Session> session{0};
std::atomic<unsigned> requests_in_flight{0};
// The SIGIO handler uses all three.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

// The descriptor as one request may use it, from before it is read until
// the request is answered.
class RequestInFlight {
public:
    RequestInFlight() { requests_in_flight.fetch_add(1); }
    ~RequestInFlight() { requests_in_flight.fetch_sub(1); }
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
};

}  // namespace

int open_device(const char *path) {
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
    // Requests take microseconds and wait for nothing of the library.
    while (requests_in_flight.load() != 0) sched_yield();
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

}  // namespace dq76180b
