// SPDX-License-Identifier: MIT
#include "trigger.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dq76180b::trigger {

// Cuts a stream of rows into captures around a trigger. feed drives it: until a row triggers, rows
// go round the pre ring; the trigger row and those after it fill the post buffer in order. The
// first feed after a finished capture rearms it, or returns done in single mode. row, time and
// trigger_index join the two buffers into one sequence, ring first. Only the event and cancel
// flags are atomic, so feeding and reading rows must not overlap across threads.
Capture::Capture(const Settings &settings, size_t columns, size_t max_rows) : settings_(settings), columns_(columns) {
    if (columns == 0) throw std::invalid_argument("a capture needs at least one column");
    if (settings.kind != Kind::event && settings.column >= columns)
        throw std::invalid_argument("the trigger's column is not in the row");
    if (settings.kind == Kind::edge && settings.bit >= 64) throw std::invalid_argument("the trigger's bit is beyond 63");
    // Negated so that a NaN is refused too.
    if (!(settings.hysteresis >= 0)) throw std::invalid_argument("the hysteresis is negative");
    // Each bound on its own: pre + post + 1 must not wrap.
    if (settings.post >= max_rows || settings.pre > max_pre(settings.post, max_rows))
        throw std::length_error("pre + post + 1 rows exceed the " + std::to_string(max_rows) + " a capture holds");
    pre_values_.resize(settings.pre * columns);
    pre_times_.resize(settings.pre);
    post_values_.resize((settings.post + 1) * columns);
    post_times_.resize(settings.post + 1);
}

bool Capture::fires(const double *values, bool ready) {
    switch (settings_.kind) {
        case Kind::level: {
            const double value = values[settings_.column];
            const bool rising = settings_.slope != Slope::falling, falling = settings_.slope != Slope::rising;
            bool fire = false;
            // A slope fires once, then only after the signal went back
            // beyond the hysteresis: noise about the level fires nothing.
            if (rising && rising_armed_ && value >= settings_.level) {
                fire = true;
                rising_armed_ = false;
            }
            if (falling && falling_armed_ && value <= settings_.level) {
                fire = true;
                falling_armed_ = false;
            }
            // Arming comes after the fire tests and starts out false, so a signal already past the
            // level fires nothing. Rising with level 1 and hysteresis 0.2: 0.7 arms, 1.0 fires,
            // 0.9 then 1.1 do nothing until a value below 0.8.
            if (value < settings_.level - settings_.hysteresis) rising_armed_ = true;
            if (value > settings_.level + settings_.hysteresis) falling_armed_ = true;
            return fire;
        }
        case Kind::edge: {
            const double value = values[settings_.column];
            // The bounds keep the cast defined; a negative, NaN or 2^64 and above reads as bit 0.
            // A value of 6 has bit 1 set and bit 0 clear.
            const int bit = value >= 0 && value < 18446744073709551616.0
                                ? static_cast<int>((static_cast<uint64_t>(value) >> settings_.bit) & 1U)
                                : 0;
            const int last = last_bit_;
            last_bit_ = bit;
            if (last < 0 || last == bit) return false;
            return settings_.slope == Slope::either || (settings_.slope == Slope::rising) == (bit == 1);
        }
        case Kind::event:
            // An event while the capture cannot take it yet waits for it.
            return ready && event_.exchange(false, std::memory_order_relaxed);
    }
    return false;
}

// Trigger time, row count, slope arming and last bit are kept, so a holdoff runs on across
// captures.
void Capture::rearm(double time) {
    pre_count_ = pre_next_ = post_count_ = 0;
    triggered_ = forced_ = finished_ = false;
    armed_at_ = time;
}

void Capture::store(double time, const double *values, double *slot_values, double *slot_time) {
    std::copy(values, values + columns_, slot_values);
    *slot_time = time;
}

Fed Capture::feed(double time, const double *values) {
    if (cancelled()) return Fed::cancelled;
    if (finished_) {
        if (settings_.mode == Mode::single) return Fed::done;
        rearm(time);
    }
    if (!armed_time_known_) {
        armed_at_ = time;
        armed_time_known_ = true;
    }
    // Counted before the holdoff test, post rows included: with holdoff_rows 3, the third row
    // after a trigger is the first that can trigger again.
    if (had_trigger_) ++rows_since_trigger_;
    if (triggered_) {
        store(time, values, &post_values_[post_count_ * columns_], &post_times_[post_count_]);
        if (++post_count_ < settings_.post + 1) return Fed::collecting;
        finished_ = true;
        ++completed_;
        return Fed::complete;
    }
    const bool held_off = had_trigger_ && (rows_since_trigger_ < settings_.holdoff_rows ||
                                           time - last_trigger_time_ < settings_.holdoff_s);
    const bool ready = pre_count_ == settings_.pre && !held_off;
    // Called even when not ready, so that slope arming and the last bit follow every row waited
    // through; a crossing then is used up, not saved.
    const bool fire = fires(values, ready);
    const bool force = settings_.mode == Mode::automatic && time - armed_at_ >= settings_.timeout_s;
    if (ready && (fire || force)) {
        triggered_ = true;
        // A real trigger on the row where the timeout passes counts as unforced.
        forced_ = !fire;
        had_trigger_ = true;
        last_trigger_time_ = time;
        rows_since_trigger_ = 0;
        store(time, values, &post_values_[0], &post_times_[0]);
        post_count_ = 1;
        if (settings_.post > 0) return Fed::collecting;
        finished_ = true;
        ++completed_;
        return Fed::complete;
    }
    // With pre 0 the ring is empty and the modulo would divide by zero.
    if (settings_.pre > 0) {
        store(time, values, &pre_values_[pre_next_ * columns_], &pre_times_[pre_next_]);
        pre_next_ = (pre_next_ + 1) % settings_.pre;
        pre_count_ = std::min(pre_count_ + 1, settings_.pre);
    }
    return Fed::waiting;
}

size_t Capture::rows() const { return pre_count_ + post_count_; }

size_t Capture::ring_slot(size_t index) const {
    // Adding pre first keeps the unsigned subtraction from wrapping: pre 4, next 1, count 4 gives
    // slot 1. Callers ask only for an index below pre_count_, so pre is not 0 here.
    const size_t oldest = (pre_next_ + settings_.pre - pre_count_) % settings_.pre;
    return (oldest + index) % settings_.pre;
}

const double *Capture::row(size_t index) const {
    if (index < pre_count_) return &pre_values_[ring_slot(index) * columns_];
    return &post_values_[(index - pre_count_) * columns_];
}

double Capture::time(size_t index) const {
    return index < pre_count_ ? pre_times_[ring_slot(index)] : post_times_[index - pre_count_];
}

size_t Capture::trigger_index() const { return triggered_ ? pre_count_ : rows(); }

}  // namespace dq76180b::trigger
