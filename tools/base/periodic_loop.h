// SPDX-License-Identifier: MIT
// The timing of a stream or a repeated read: one call per interval on an
// absolute schedule (no drift), until a count, a duration or a stop signal.
// A call that overruns its slot moves the schedule on instead of bursting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "stop_signal.h"

namespace dq76180b::tool {

struct PeriodicLimits {
    double interval_s = 0.1;           // 0: back to back
    std::optional<double> duration_s;  // stop once this much time has passed
    std::optional<uint64_t> count;     // stop after this many calls
    bool first_at_once = false;        // first call at the start, not one interval later
};

struct PeriodicResult {
    uint64_t count = 0;
    double started = 0;  // monotonic seconds
    double elapsed_s = 0;
    uint64_t skipped = 0;  // slots passed over because a call overran
    std::string reason;    // "count", "duration" or "signal"
};

// A line on a terminal that shows how far a stream is; nothing elsewhere.
class ProgressLine {
public:
    ProgressLine(std::ostream &err, bool enabled) : err_(err), enabled_(enabled) {}
    ~ProgressLine() { clear(); }
    bool enabled() const { return enabled_; }
    void update(uint64_t count, double elapsed_s, std::optional<double> remaining_s);
    void clear();

private:
    std::ostream &err_;
    bool enabled_;
    bool shown_ = false;
    double last_shown_ = -1;
};

// Calls take(index, when) on schedule. take may throw; the loop stops then.
PeriodicResult run_periodic(const PeriodicLimits &limits, const StopSignal &stop, ProgressLine &progress,
                            const std::function<void(uint64_t index, const Timestamp &when)> &take);

nlohmann::json periodic_summary(const PeriodicResult &result);

}  // namespace dq76180b::tool
