// SPDX-License-Identifier: MIT
#include "clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace dq76180b::tool {
namespace {

// Adds the nanoseconds to the seconds as a fraction. A double holding present-day calendar time
// resolves about a quarter of a microsecond, enough for the six decimals of iso8601_utc.
double seconds_of(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double monotonic_seconds() { return seconds_of(CLOCK_MONOTONIC); }

double realtime_seconds() { return seconds_of(CLOCK_REALTIME); }

Timestamp now() { return Timestamp{monotonic_seconds(), realtime_seconds()}; }

std::string iso8601_utc(double realtime) {
    // Rounding down, not towards zero, keeps the microseconds from going negative for times before
    // 1970.
    double whole = std::floor(realtime);
    long micros = std::lround((realtime - whole) * 1e6);
    // Rounding can reach a full second: a fraction of 0.9999997 becomes 1000000 microseconds,
    // which would print seven digits, so it is carried into the seconds.
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    const time_t seconds = static_cast<time_t>(whole);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    return text;
}

}  // namespace dq76180b::tool
