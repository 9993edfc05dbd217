// SPDX-License-Identifier: MIT
// The schedule of streams and repeated reads: a call that overruns its
// slot moves the schedule on, and the end summary counts the slots missed.
#include <gtest/gtest.h>

#include <sstream>

#include "periodic_loop.h"

namespace dq76180b::tool {
namespace {

TEST(PeriodicLoop, CountsTheSlotsAnOverrunPassesOver) {
    StopSignal stop;
    std::ostringstream err;
    ProgressLine progress(err, false);
    PeriodicLimits limits;
    limits.interval_s = 0.01;
    limits.count = 3;
    limits.first_at_once = true;
    // The first call runs into the fifth slot: slots 1 to 4 are passed over.
    const PeriodicResult result = run_periodic(limits, stop, progress, [](uint64_t index, const Timestamp &when) {
        if (index != 0) return;
        while (monotonic_seconds() < when.monotonic + 0.045) {
        }
    });
    EXPECT_EQ(result.count, 3u);
    EXPECT_GE(result.skipped, 4u);
    EXPECT_EQ(periodic_summary(result)["skipped"], result.skipped);
}

}  // namespace
}  // namespace dq76180b::tool
