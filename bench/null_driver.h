// SPDX-License-Identifier: MIT
// A stand-in for the driver that does no work: it answers every request at
// once, with no lock and no card model, so that a program measured on it
// shows its own cost. It interposes open and ioctl like the simulator and
// must come before it in the link; while it is not in use, both pass on.
#pragma once

#include <cstddef>

#include "dq76180b/driver.hpp"

namespace null_driver {

// From now on, opening "/dev/DQ76180B" gives a descriptor of the null
// driver (off: of whatever serves the path next, the simulator).
void use(bool on);

// The requests made on null-driver descriptors while capturing, in order.
struct Request {
    unsigned long command;
    dq76180b::CardRecord record;  // as handed over
};
constexpr size_t kMaxCaptured = 64;
void start_capture();
size_t stop_capture(Request (&requests)[kMaxCaptured]);

}  // namespace null_driver
