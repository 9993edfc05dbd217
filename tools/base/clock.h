// SPDX-License-Identifier: MIT
// The two clocks of every sample and event: CLOCK_MONOTONIC for intervals
// and CLOCK_REALTIME for the calendar, both in seconds.
#pragma once

#include <string>

namespace dq76180b::tool {

double monotonic_seconds();
double realtime_seconds();

struct Timestamp {
    double monotonic;
    double realtime;
};
Timestamp now();

// "2026-12-24T03:10:33.123456Z"
std::string iso8601_utc(double realtime);

}  // namespace dq76180b::tool
