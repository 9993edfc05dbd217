// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and the other signals that end a process by default
// (SIGHUP of a closed terminal, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) as a
// request to stop, seen by the main thread through
// a pipe: the handler only writes one byte, the library is never called
// from it. A second signal ends the process as usual. While a StopSignal
// lives, SIGPIPE is ignored so that a closed output is an error to handle,
// not the end of a process that still has a card to put back.
#pragma once

#include <signal.h>

#include <atomic>

namespace dq76180b::tool {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    bool requested() const;
    // The signal that asked to stop, 0 when none did.
    int signal_number() const;
    // The descriptor that becomes readable when a stop is requested.
    int descriptor() const { return read_end_; }

private:
    int read_end_ = -1;
    struct sigaction previous_[8] = {};  // the stop signals', then SIGPIPE's
};

// Waits until `descriptor` (or the stop pipe) is readable or the monotonic
// clock reaches `deadline` (seconds; negative: no deadline). Returns true
// when the stop was requested.
bool wait_until(const StopSignal &stop, double deadline, int descriptor = -1);

}  // namespace dq76180b::tool
