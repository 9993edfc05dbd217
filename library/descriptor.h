// SPDX-License-Identifier: MIT
// The library's descriptor of "/dev/DQ76180B", and the session it serves.
//
// Requests reach the driver from the caller's threads, from the SIGIO
// handler and from the service threads, while a start or a close may run on
// another thread. Every request uses the descriptor only while it is in
// flight; a close retires the descriptor first (requests made after that
// fail with EBADF), then waits for the requests still in flight on it and
// only then closes it, so that no request can reach a file opened later
// under the same number. That wait is for requests alone, which never wait
// for the library: a close never waits for a callback.
//
// A session lasts from the open of a start to its close; each start and
// each close begins a new one. A service thread acknowledges an interrupt
// only in the session in which it took it: an acknowledge that outlives its
// session goes nowhere, rather than to a later session's descriptor.
#pragma once

#include <cstdint>

#include "dq76180b/driver.hpp"

namespace dq76180b {

using Session = uint32_t;

// Opens the device node and begins a session with it. The result is that of
// open(): negative with errno set when the node cannot be opened.
int open_device(const char *path);
// A start's descriptor is open.
bool device_open();
// Ends the session and closes its descriptor, once its requests in flight
// are done. Nothing to do when none is open.
void close_device();
Session current_session();

// One driver request on the current descriptor; the result is passed on
// unchanged (-1 with errno EBADF when no descriptor is open).
int send_request(unsigned long command, CardRecord &record);
// The same, but only while `session` is the current one (else -1, EBADF).
int send_request_in(Session session, unsigned long command, CardRecord &record);

// The card service holds the node alone (exclusive), programs that open it
// themselves share it: a lock of the other kind refuses (false), also when
// no descriptor is open.
bool lock_device(bool exclusive);

// Makes this process the owner of the descriptor's signals and asks the
// driver for SIGIO. Failures go unnoticed, as the driver's signals would.
void request_async_notification();

}  // namespace dq76180b
