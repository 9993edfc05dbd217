// SPDX-License-Identifier: MIT
#include "log_writer.h"

#include "sim_core.h"

namespace dqtest::log_writer {

uint64_t reserve() { return dqsim::reserve_log_entry(); }

// `place` comes from an earlier reserve(); entries reserved after it may already be written by
// now.
void write_query(uint64_t place) {
    dqsim::Request late{};
    late.command = dq76180b::cmd::kIrqQuery;
    dqsim::write_log_entry(place, late);
}

}  // namespace dqtest::log_writer
