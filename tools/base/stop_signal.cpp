// SPDX-License-Identifier: MIT
#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <iterator>
#include <mutex>

#include "clock.h"

namespace dq76180b::tool {
namespace {

// The pipe lives as long as the process: a handler that runs late on some
// other thread must never write to a descriptor that was closed (and
// perhaps reused).
int pipe_ends[2] = {-1, -1};
std::once_flag pipe_made;
std::atomic<int> stop_signal_number{0};

// Each would end the process with the card still set up.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

void on_stop_signal(int signal_number) {
    const int saved = errno;
    int expected = 0;
    stop_signal_number.compare_exchange_strong(expected, signal_number);
    const char byte = static_cast<char>(signal_number);
    if (pipe_ends[1] >= 0) (void)!write(pipe_ends[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    std::call_once(pipe_made, [] {
        if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) pipe_ends[0] = pipe_ends[1] = -1;
    });
    read_end_ = pipe_ends[0];
    char bytes[64];
    while (read_end_ >= 0 && read(read_end_, bytes, sizeof bytes) > 0) {
    }
    stop_signal_number.store(0);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    static_assert(std::size(kStopSignals) + 1 == sizeof previous_ / sizeof previous_[0]);
    size_t index = 0;
    for (int number : kStopSignals) sigaction(number, &action, &previous_[index++]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_[index]);
}

StopSignal::~StopSignal() {
    size_t index = 0;
    for (int number : kStopSignals) sigaction(number, &previous_[index++], nullptr);
    sigaction(SIGPIPE, &previous_[index], nullptr);
}

bool StopSignal::requested() const { return stop_signal_number.load() != 0; }

int StopSignal::signal_number() const { return stop_signal_number.load(); }

bool wait_until(const StopSignal &stop, double deadline, int descriptor) {
    pollfd fds[2] = {{stop.descriptor(), POLLIN, 0}, {descriptor, POLLIN, 0}};
    for (;;) {
        if (stop.requested()) return true;
        timespec timeout{};
        timespec *bound = nullptr;
        if (deadline >= 0) {
            const double left = std::max(0.0, deadline - monotonic_seconds());
            timeout.tv_sec = static_cast<time_t>(left);
            timeout.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
            bound = &timeout;
        }
        // Interrupted by other signals (SIGIO during a watch): wait on.
        const int ready = ppoll(fds, descriptor >= 0 ? 2 : 1, bound, nullptr);
        if (ready >= 0) return stop.requested();
        if (errno != EINTR) return stop.requested();
    }
}

}  // namespace dq76180b::tool
