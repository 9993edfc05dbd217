// SPDX-License-Identifier: MIT
// The service's log on standard error: one line per event, with a time
// stamp unless the journal, which stamps its own, takes the output.
#pragma once

namespace dq76180bd {

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dq76180bd
