// SPDX-License-Identifier: MIT
// The latest rows of an acquisition: one time and one value per acquired
// channel each, in a ring of fixed capacity, so that a scope that runs for
// days holds no more than its time window needs.
#pragma once

#include <cstddef>
#include <vector>

namespace scope {

class SampleBuffer {
public:
    // Empties the buffer and sizes it for rows of `channels` values.
    void reset(int channels, size_t capacity);
    // Keeps the latest rows that fit.
    void set_capacity(size_t capacity);
    // Adds a row of channels() values; the oldest row goes when it is full.
    void append(double time, const float *values);

    int channels() const { return channels_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    // Row i, the oldest first.
    double time(size_t row) const { return times_[slot(row)]; }
    float value(size_t row, int channel) const { return values_[slot(row) * channels_ + channel]; }
    // The first row at or after `time` (size() when there is none); times
    // only grow.
    size_t first_at_or_after(double time) const;

private:
    size_t slot(size_t row) const { return (oldest_ + row) % capacity_; }

    int channels_ = 0;
    size_t capacity_ = 0;
    size_t oldest_ = 0;
    size_t size_ = 0;
    std::vector<double> times_;
    std::vector<float> values_;
};

}  // namespace scope
