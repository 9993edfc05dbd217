// SPDX-License-Identifier: MIT
#include "periodic_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace dq76180b::tool {
namespace {

// Limits the progress line to about four redraws a second, however fast the samples come.
constexpr double kProgressSeconds = 0.25;

}  // namespace

void ProgressLine::update(uint64_t count, double elapsed_s, std::optional<double> remaining_s) {
    if (!enabled_) return;
    const double now = monotonic_seconds();
    if (now - last_shown_ < kProgressSeconds) return;
    last_shown_ = now;
    char line[160];
    int length =
        std::snprintf(line, sizeof line, "\r%llu samples, %.1f/s, %.1f s elapsed",
                      static_cast<unsigned long long>(count), elapsed_s > 0 ? count / elapsed_s : 0.0, elapsed_s);
    // snprintf returns the length it wanted to write, which can exceed the buffer; the remaining
    // time is appended only if the first part fitted.
    if (remaining_s && length > 0 && static_cast<size_t>(length) < sizeof line)
        std::snprintf(line + length, sizeof line - static_cast<size_t>(length), ", %.1f s remaining", *remaining_s);
    // The carriage return overwrites the old line and the escape sequence erases what a longer one
    // left behind.
    err_ << line << "\x1b[K" << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
}

// Each turn checks the limits, waits for the slot's time, calls take and picks the next slot. An
// interval of 0 means back to back: there is no waiting, and the stop signal is only polled.
PeriodicResult run_periodic(const PeriodicLimits &limits, const StopSignal &stop, ProgressLine &progress,
                            const std::function<void(uint64_t, const Timestamp &)> &take) {
    PeriodicResult result;
    result.started = monotonic_seconds();
    const double interval = limits.interval_s;
    uint64_t slot = limits.first_at_once ? 0 : 1;
    for (;;) {
        // Checked before the wait, so the run ends right after its last call and not an interval
        // later. A count of 0 makes no call.
        if (limits.count && result.count >= *limits.count) {
            result.reason = "count";
            break;
        }
        // Due times are reckoned from the start and not from the previous call, so small delays do
        // not add up.
        const double due = result.started + interval * static_cast<double>(slot);
        if (limits.duration_s) {
            // A call fits when its slot ends within the duration: duration /
            // interval calls, whether the first comes at once or not.
            const double reached = interval > 0 ? due - result.started + (limits.first_at_once ? interval : 0.0)
                                                : monotonic_seconds() - result.started;
            // With 0.25 s in a duration of 1 s, slots 0 to 3 fit when the first comes at once,
            // otherwise slots 1 to 4: four calls either way. The small tolerance keeps rounding
            // from losing the last one.
            if (interval > 0 ? reached > *limits.duration_s + 1e-9 : reached >= *limits.duration_s) {
                // Nothing more fits: wait out the duration unless a stop comes first.
                result.reason = wait_until(stop, result.started + *limits.duration_s) ? "signal" : "duration";
                break;
            }
        }
        if (interval > 0 ? wait_until(stop, due) : stop.requested()) {
            result.reason = "signal";
            break;
        }
        take(result.count, now());
        ++result.count;
        ++slot;
        // Back to back with no line to draw, the next row's time is the next clock read.
        if (interval == 0 && !progress.enabled()) continue;
        const double after = monotonic_seconds();
        // A call that overran the next due time skips the missed slots instead of catching up in a
        // burst. With an interval of 1 s, next slot 2 and 3.4 s elapsed, the loop goes on at slot
        // 4 and counts 2 as skipped.
        if (interval > 0 && after > result.started + interval * static_cast<double>(slot)) {
            const uint64_t next = static_cast<uint64_t>(std::ceil((after - result.started) / interval));
            result.skipped += next - slot;
            slot = next;
        }
        std::optional<double> remaining;
        const double elapsed = after - result.started;
        // Back to back, the rate so far says how long the rest will take.
        const double per_call = interval > 0 ? interval : elapsed / static_cast<double>(result.count);
        if (limits.count) remaining = static_cast<double>(*limits.count - result.count) * per_call;
        // With both limits set, the time left in the duration replaces the estimate from the
        // count.
        if (limits.duration_s) remaining = std::max(0.0, *limits.duration_s - elapsed);
        progress.update(result.count, elapsed, remaining);
    }
    // Includes the final wait for the end of the duration, so the summary's rate is the average
    // over the whole run.
    result.elapsed_s = monotonic_seconds() - result.started;
    progress.clear();
    return result;
}

nlohmann::json periodic_summary(const PeriodicResult &result) {
    return {{"type", "end"},
            {"samples", result.count},
            {"elapsed_s", result.elapsed_s},
            {"rate_hz", result.elapsed_s > 0 ? static_cast<double>(result.count) / result.elapsed_s : 0.0},
            {"skipped", result.skipped},
            {"reason", result.reason}};
}

}  // namespace dq76180b::tool
