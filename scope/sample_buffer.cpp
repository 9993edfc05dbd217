// SPDX-License-Identifier: MIT
#include "sample_buffer.h"

#include <algorithm>

namespace scope {

// Keeps the latest rows in a ring: times_ and values_ share one row slot, and slot() maps row 0 to
// the oldest. append() fills free slots first, then overwrites at oldest_ and moves it on. reset()
// must come first, as it gives the ring its capacity and row width.
void SampleBuffer::reset(int channels, size_t capacity) {
    channels_ = channels;
    capacity_ = std::max<size_t>(capacity, 1);
    oldest_ = size_ = 0;
    times_.assign(capacity_, 0.0);
    values_.assign(capacity_ * static_cast<size_t>(channels_), 0.0f);
}

void SampleBuffer::set_capacity(size_t capacity) {
    capacity = std::max<size_t>(capacity, 1);
    if (capacity == capacity_) return;
    const size_t kept = std::min(size_, capacity);
    std::vector<double> times(capacity, 0.0);
    std::vector<float> values(capacity * static_cast<size_t>(channels_), 0.0f);
    for (size_t row = 0; row < kept; ++row) {
        // Size 10 cut to 4 copies rows 6 to 9 to slots 0 to 3.
        const size_t from = size_ - kept + row;
        times[row] = time(from);
        for (int channel = 0; channel < channels_; ++channel)
            values[row * channels_ + channel] = value(from, channel);
    }
    times_.swap(times);
    values_.swap(values);
    capacity_ = capacity;
    oldest_ = 0;
    size_ = kept;
}

void SampleBuffer::append(double time, const float *values) {
    size_t row;
    if (size_ < capacity_) {
        row = slot(size_++);
    } else {
        row = oldest_;
        oldest_ = (oldest_ + 1) % capacity_;
    }
    times_[row] = time;
    std::copy(values, values + channels_, values_.begin() + static_cast<std::ptrdiff_t>(row * channels_));
}

size_t SampleBuffer::first_at_or_after(double at) const {
    // Bisection: for times 1, 2, 3 and at = 2 it returns row 1.
    size_t low = 0, high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (time(middle) < at)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace scope
