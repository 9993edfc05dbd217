// SPDX-License-Identifier: MIT
// Software triggers over rows of samples: a level on a column with slope
// and hysteresis, an edge on one bit of a column (a TTL port's lines), or
// an event flag the caller raises (an interrupt). Captures hold a set
// number of rows before and after the trigger row; every buffer is sized
// when the capture is armed, so feeding rows never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dq76180b::trigger {

enum class Kind { level, edge, event };
enum class Slope { rising, falling, either };
// auto: a capture without a trigger once `timeout_s` passes; normal: waits
// for a trigger, capture after capture; single: one capture, then done.
enum class Mode { automatic, normal, single };

struct Settings {
    Kind kind = Kind::level;
    size_t column = 0;      // level and edge: the column of the row watched
    double level = 0;       // level: volts (or whatever the column holds)
    double hysteresis = 0;  // level: how far back across the level re-arms a slope
    unsigned bit = 0;       // edge: the bit of the column's whole value
    Slope slope = Slope::rising;
    size_t pre = 0;   // rows before the trigger row
    size_t post = 0;  // rows after it
    Mode mode = Mode::normal;
    double timeout_s = 0.1;      // auto
    uint64_t holdoff_rows = 0;   // from one trigger row to the next accepted
    double holdoff_s = 0;        // likewise, in the rows' time
};

// What a row did.
enum class Fed { waiting, collecting, complete, done, cancelled };

class Capture {
public:
    // Sizes the buffers; throws std::invalid_argument on settings that
    // cannot work (no columns, a column or bit beyond the row, a negative
    // hysteresis), std::length_error when pre + post + 1 rows exceed `max_rows`.
    Capture(const Settings &settings, size_t columns, size_t max_rows);

    // One row: `time` in seconds on any steady clock, `values` the row's
    // columns. After `complete`, the capture's rows stay readable until the
    // next call, which starts the next capture (or returns `done` in single
    // mode).
    Fed feed(double time, const double *values);

    // From any thread (a signal handler too): the next feed fires the
    // event trigger.
    void raise_event() { event_.store(true, std::memory_order_relaxed); }
    // From any thread: the capture under way ends; the next feed (and
    // every one after it) returns `cancelled`.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

    // The rows held: of a complete capture, pre + 1 + post in time order;
    // while one is under way (after a cancel, say), those so far.
    size_t rows() const;
    const double *row(size_t index) const;
    double time(size_t index) const;
    // The trigger row's index among rows(), or rows() while there is none yet.
    size_t trigger_index() const;
    // The trigger row of an auto capture that no trigger started.
    bool forced() const { return forced_; }
    uint64_t captures() const { return completed_; }

    // The largest pre a buffer of `max_rows` rows allows with this post.
    static size_t max_pre(size_t post, size_t max_rows) { return post + 1 > max_rows ? 0 : max_rows - post - 1; }

private:
    bool fires(const double *values, bool ready);
    void rearm(double time);
    // Where the pre row `index` (0 the oldest) is in the ring.
    size_t ring_slot(size_t index) const;
    void store(double time, const double *values, double *slot_values, double *slot_time);

    Settings settings_;
    size_t columns_;
    std::vector<double> pre_values_, pre_times_;    // ring of pre rows
    std::vector<double> post_values_, post_times_;  // the trigger row and those after it
    size_t pre_count_ = 0, pre_next_ = 0;           // rows in the ring, where the next goes
    size_t post_count_ = 0;
    bool triggered_ = false, forced_ = false, finished_ = false;
    // Level: which slopes may fire now (the signal went back beyond the hysteresis).
    bool rising_armed_ = false, falling_armed_ = false;
    // Edge: the bit of the last row, -1 before the first.
    int last_bit_ = -1;
    double armed_at_ = 0;
    bool armed_time_known_ = false;
    double last_trigger_time_ = 0;
    uint64_t rows_since_trigger_ = 0;
    bool had_trigger_ = false;
    uint64_t completed_ = 0;
    std::atomic<bool> event_{false}, cancelled_{false};
};

}  // namespace dq76180b::trigger
