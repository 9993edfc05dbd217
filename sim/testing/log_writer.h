// SPDX-License-Identifier: MIT
// A writer of the request log held up between its two steps, as a thread
// preempted there would be: its place taken, then its entry written. For
// tests of the log, which build the simulator's objects in.
#pragma once

#include <cstdint>

namespace dqtest::log_writer {

// Takes the place of the next entry.
uint64_t reserve();
// Writes an interrupt query's entry into the place taken.
void write_query(uint64_t place);

}  // namespace dqtest::log_writer
